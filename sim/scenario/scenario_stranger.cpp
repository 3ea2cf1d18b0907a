/*
 * Brings up one extra node in a fixed order, stopping at the first failure: lay out its files,
 * rewrite its board facts, start its programs, wait until it is ready. The facts are written
 * before the start so that the programs find the claimed identity from the outset.
 */
#include "scenario_stranger.h"

#include "board_facts.h"
#include "layout.h"
#include "lifecycle.h"
#include "node_env.h"
#include "watch.h"

bool start_stranger(const mesh_state &mesh, const stranger_plan &plan, mesh_node &out, std::string &error)
{
    out = mesh_node{stranger_node_plan(), mesh.dir + "/" + STRANGER_NAME};
    if (!lay_out_node(mesh, out, mesh_settings{}, error))
        return false;
    std::string facts;
    if (!read_node_file(out, board_facts_path, facts)) {
        error = "cannot read the stranger's board facts";
        return false;
    }
    // An empty value leaves the fact as lay_out_node wrote it, so either claim can be made alone.
    if (!plan.bmac.empty())
        facts = with_board_fact(facts, "BMAC", plan.bmac);
    if (!plan.serial.empty())
        facts = with_board_fact(facts, "SERNO", plan.serial);
    if (!write_node_file(out, board_facts_path, facts)) {
        error = "cannot write the stranger's board facts";
        return false;
    }
    if (!start_mesh_programs(mesh, out, error))
        return false;
    // The relay lets the SON layer settle for 10 s before it starts the reactor.
    if (!wait_for([&] { return node_ready(out); }, 45)) {
        error = "the stranger's reactor did not connect within 45 s (see " + out.root + "/var/log/)";
        return false;
    }
    return true;
}
