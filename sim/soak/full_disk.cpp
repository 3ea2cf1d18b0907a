/*
 * Puts a node's root on a small tmpfs, fills it up and checks how the node bears a full disk. The
 * mounts need own_mount_namespace to have run first; then move_to_small_flash swaps the root,
 * full_disk_fault fills it, watches and frees it, and back_from_small_flash returns the files to
 * the folder. on_own_flash decides in these steps whether a node has such a mount, so no separate
 * record of it is kept. Findings gather as text in the fault's flash_broken.
 */
#include "full_disk.h"

#include "mesh_ops.h"
#include "node_env.h"
#include "node_log.h"
#include "unique_fd.h"
#include "watch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Starts with a slash because it is appended to the node's root. All the filling sits in this one
// file, so a single unlink gives the space back.
const char *const fill_name = "/flash.fill";

// Reads errno, so it has to be called before any clean-up that could change it.
std::string failed(const std::string &step) { return step + ": " + std::strerror(errno); }

bool write_text(const std::string &path, const std::string &text)
{
    unique_fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    // The text goes out in a single write, as the kernel takes a user or group map only whole and
    // once. A short write counts as a failure.
    return fd && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The user namespace's way to a mount namespace of one's own: this user seen as root in it.
std::string own_user_namespace()
{
    // Read before the unshare: inside the new namespace the ids have no mapping yet and would read
    // as the overflow id.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return failed("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    // An unprivileged process may write gid_map only after setgroups is denied, hence the order.
    // "0 1000 1" maps id 0 inside to 1000 outside, for a range of one id.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return failed("mapping the user into its namespace");
    return {};
}

// Copies the tree `from` into the folder `to` as it is: folders with their modes, files,
// symbolic links as links. Sockets and FIFOs are not copied: they belong to processes that have
// ended.
bool copy_tree(const fs::path &from, const fs::path &to, std::string &error)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(from, ec)) {
        fs::path target = to / entry.path().filename();
        // Does not follow links, so a link to a folder is copied as a link and not descended into.
        fs::file_status st = entry.symlink_status(ec);
        if (fs::is_symlink(st))
            fs::copy_symlink(entry.path(), target, ec);
        else if (fs::is_directory(st)) {
            // create_directory takes the mode from the source folder. It returns false without an
            // error when the target is already there, and the copy goes on in that case too.
            if (fs::create_directory(target, entry.path(), ec) || !ec)
                if (!copy_tree(entry.path(), target, error))
                    return false;
        } else if (fs::is_regular_file(st))
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
        // Each call above resets `ec`, so it speaks of this entry alone.
        if (ec) {
            error = "copying " + entry.path().string() + ": " + ec.message();
            return false;
        }
    }
    // Set here when the folder itself could not be opened, in which case the loop had no entries.
    if (ec) {
        error = "reading " + from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Mounts a tmpfs of `bytes` on `root` with a copy of what it holds (no process of it runs).
bool transplant(const std::string &root, long bytes, std::string &error)
{
    // The tmpfs is filled beside the root and moved over it only when complete, so a failed copy
    // leaves the root as it was.
    std::string staging = root + ".flash";
    std::error_code ec;
    fs::remove_all(staging, ec);
    struct stat st;
    if (mkdir(staging.c_str(), 0755) != 0 || stat(root.c_str(), &st) != 0) {
        error = failed("making " + staging);
        return false;
    }
    char mode[8];
    // The new root gets the permissions of the old one: 0755 gives "mode=755".
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    std::string options = "size=" + std::to_string(bytes) + ",mode=" + mode;
    if (mount("tmpfs", staging.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error = failed("mounting a tmpfs of " + std::to_string(bytes) + " bytes");
        rmdir(staging.c_str());
        return false;
    }
    bool copied = copy_tree(root, staging, error);
    // MS_MOVE puts the filled tmpfs on top of the root; the original files stay beneath, hidden.
    // The kernel refuses the move while the parent mount is shared, which own_mount_namespace sees
    // to.
    if (copied && mount(staging.c_str(), root.c_str(), nullptr, MS_MOVE, nullptr) == 0) {
        // The mount has left the staging folder, which is empty again and can go.
        rmdir(staging.c_str());
        return true;
    }
    // When the copy failed, copy_tree's own message is kept.
    if (copied)
        error = failed("moving the tmpfs over " + root);
    umount2(staging.c_str(), MNT_DETACH);
    rmdir(staging.c_str());
    return false;
}

// Appends to the fill until no byte more fits; false with `error` set when the flash is not
// full after it.
bool top_off(const mesh_node &node, std::string &error)
{
    std::string path = node.root + fill_name;
    unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) {
        error = failed("opening " + path);
        return false;
    }
    static const char block[1 << 16] = {};
    // Writes 65536 bytes at a time until that no longer fits in full, then 32768, and so on down
    // to single bytes, so the last gap is filled too.
    for (size_t chunk = sizeof block; chunk > 0; chunk /= 2)
        while (write(fd.get(), block, chunk) == static_cast<ssize_t>(chunk)) {
        }
    // The loop ended on a one-byte write that failed, so errno is from that write; anything but
    // ENOSPC means that something other than space stopped it.
    if (errno != ENOSPC) {
        error = failed("filling " + path);
        return false;
    }
    struct statvfs vfs;
    if (statvfs(node.root.c_str(), &vfs) != 0 || vfs.f_bavail != 0) {
        error = "the flash of " + node.plan.name + " is not full after filling it";
        return false;
    }
    return true;
}

// The store's answer to a read and to a write on the central node, standard error included.
run_result store_call(const mesh_state &mesh, const std::string &request)
{
    // Standard error is merged into the output, so the caller can compare a failure message word
    // for word.
    return run_program({"/bin/sh", "-c", request + " 2>&1"}, node_environment(mesh, mesh.central()), 15000);
}

const char *const store_read = "rowctl select satellites -c id -w id=1";
// A write that changes no value but writes the row (and so needs its journal): SQLite leaves a
// row alone whose columns are set to themselves, but not one whose rowid is.
const char *const store_write = "rowctl update satellites -w id=1 -s id=id";

// Puts the circumstance before each finding: "x.pid: empty" becomes "while n1 flash was full:
// x.pid: empty".
void add(std::vector<std::string> &to, const std::vector<std::string> &from, const std::string &when)
{
    for (const auto &b : from)
        to.push_back(when + ": " + b);
}

}  // namespace

// Returns an empty string on success, otherwise the reason. It has to run before the nodes start,
// since processes inherit the namespace when they are created, and before this process has
// threads, because the kernel refuses a new user namespace to a threaded one.
std::string own_mount_namespace()
{
    std::string why;
    // The plain way needs privileges. When it is refused, a user namespace is tried, and if that
    // fails too both reasons are reported.
    if (unshare(CLONE_NEWNS) != 0) {
        why = failed("unshare(CLONE_NEWNS)");
        std::string user = own_user_namespace();
        if (!user.empty())
            return why + "; " + user;
    }
    // A new mount namespace starts with the propagation of the old one, so without this the tmpfs
    // mounts could show up outside it.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making the mounts private");
    return {};
}

bool on_own_flash(const mesh_node &node)
{
    struct stat root, parent;
    // A mount point has another device number than the folder above it. A stat that fails counts
    // as no flash.
    return stat(node.root.c_str(), &root) == 0 &&
           stat(fs::path(node.root).parent_path().c_str(), &parent) == 0 && root.st_dev != parent.st_dev;
}

bool move_to_small_flash(const mesh_state &mesh, const mesh_node &node, long bytes, std::string &error)
{
    // A second call changes nothing, so a node keeps the flash and the size it has.
    if (on_own_flash(node))
        return true;
    // The swap is handed to reboot_node as a step of the reboot, because the copy needs a time
    // when no process of the node is writing.
    return reboot_node(mesh, node, [&](std::string &e) { return transplant(node.root, bytes, e); }, error);
}

bool back_from_small_flash(const mesh_node &node, std::string &error)
{
    if (!on_own_flash(node))
        return true;
    // Otherwise the fill would be copied along with the node's files.
    free_flash(node);
    std::string copy = node.root + ".back";
    std::error_code ec;
    fs::remove_all(copy, ec);
    if (mkdir(copy.c_str(), 0755) != 0) {
        error = failed("making " + copy);
        return false;
    }
    // The copy must be complete before the unmount, which throws away what the tmpfs holds.
    if (!copy_tree(node.root, copy, error))
        return false;
    if (umount2(node.root.c_str(), MNT_DETACH) != 0) {
        error = failed("unmounting the flash of " + node.plan.name);
        return false;
    }
    // With the tmpfs gone the path shows the old files from before the move, which the copy
    // replaces. If some could not be removed, the rename fails on a folder that is not empty, and
    // that error is reported.
    fs::remove_all(node.root, ec);
    fs::rename(copy, node.root, ec);
    if (ec) {
        error = "putting " + node.plan.name + "'s files back: " + ec.message();
        return false;
    }
    return true;
}

bool fill_flash(const mesh_node &node, std::string &error)
{
    // Without a mount of its own, the fill would eat up the disk that holds the mesh folder.
    if (!on_own_flash(node)) {
        error = node.plan.name + " has no flash of its own to fill";
        return false;
    }
    return top_off(node, error);
}

// The result is ignored, so calling it with no fill present does no harm.
void free_flash(const mesh_node &node) { unlink((node.root + fill_name).c_str()); }

std::vector<std::string> broken_pid_files(const mesh_node &node)
{
    // Digits with at most one newline: "812\n" is whole, while an empty file or "812\n\n" is
    // broken.
    static const std::regex whole("[0-9]+\n?");
    std::vector<std::string> broken;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(node_file(node, "/var/run"), ec)) {
        std::string name = entry.path().filename().string();
        if (name.find("pid") == std::string::npos || !entry.is_regular_file(ec))
            continue;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && !in)
            continue;  // gone meanwhile
        if (!std::regex_match(text, whole))
            broken.push_back(node.plan.name + " " + name + (text.empty() ? ": empty" : ": \"" + text + "\""));
    }
    return broken;
}

std::vector<std::string> torn_records(const std::string &log_text)
{
    // Matches the start of a record anywhere in a line; found past the first character, it shows
    // that two records ran together.
    static const std::regex stamp("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} <[0-9]+> ");
    static const std::regex record("(?:[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} )?"
                                   "<[0-9]+> [^\\[\\]]*\\[[0-9]+\\]: .*");
    std::vector<std::string> torn;
    size_t at = 0;
    while (at < log_text.size()) {
        size_t end = log_text.find('\n', at);
        bool ended = end != std::string::npos;
        std::string line = log_text.substr(at, ended ? end - at : std::string::npos);
        at = ended ? end + 1 : log_text.size();
        // Blank lines are skipped, which also guarantees the search below a first character to
        // step over.
        if (line.find_first_not_of(' ') == std::string::npos)
            continue;
        std::smatch m;
        // Starts at the second character, so the line's own stamp is not taken for a glued one.
        bool glued = std::regex_search(line.cbegin() + 1, line.cend(), m, stamp);
        // A last line without its newline counts as torn, even if its text looks complete.
        if (!ended || glued || !std::regex_match(line, record))
            torn.push_back(line.size() > 160 ? line.substr(0, 160) + "..." : line);
    }
    return torn;
}

void full_disk_fault(const mesh_state &mesh, const planned_fault &f, injected_fault &out)
{
    const mesh_node &node = mesh.nodes[static_cast<size_t>(f.node)];
    out.target = node.plan.name + " flash";
    if (!on_own_flash(node)) {
        out.skipped = true;
        out.why_skipped = node.plan.name + " runs on no small flash of its own";
        return;
    }
    // Taken before the filling starts, so the check at the end covers the records written as space
    // ran out.
    size_t log_from = node_log_size(node);
    out.at = now_seconds();
    std::string error;
    if (!fill_flash(node, error)) {
        // A fill that stopped halfway is removed as well, so that a skipped fault leaves the node
        // its space.
        free_flash(node);
        out.skipped = true;
        out.why_skipped = error;
        out.ended = now_seconds();
        return;
    }
    note_event(mesh, "soak: " + out.target + " full");
    const std::string full = "while " + out.target + " was full";
    // `unreadable` limits the report of a failed read to one. `wrote` turns true at the first
    // write that is refused, and after that no more are tried.
    bool wrote = false, unreadable = false;
    std::vector<std::string> pid_files;
    double until = monotonic_seconds() + f.hold_s;
    // The time is checked at the end of the body, so even a hold of 0 s gets one full round of
    // checks unless a signal came first.
    while (!interrupting_signal()) {
        // Space that the node frees (a rotated log, a file replaced) is taken again at once.
        if (!top_off(node, error))
            out.flash_broken.push_back(full + ": " + error);
        run_result read = store_call(mesh, store_read);
        if ((read.status != 0 || read.out != "id = 1\n") && !unreadable) {
            unreadable = true;
            out.flash_broken.push_back(full + ": the store was not read (" + read.out + ")");
        }
        // A write fails with one clear line, or succeeds where the node freed a page meanwhile.
        if (node.plan.central && !wrote) {
            run_result write = store_call(mesh, store_write);
            wrote = write.status != 0;
            if (write.status != 0 && write.out != "rowctl: database or disk is full\n")
                out.flash_broken.push_back(full + ": a write of the store gave status " + std::to_string(write.status) +
                                     " and \"" + write.out + "\", not the one line of a full disk");
        }
        // Looks again each round until something broken is found, then keeps that first finding,
        // so one bad file is not reported every second.
        if (pid_files.empty())
            add(pid_files, broken_pid_files(node), full);
        if (monotonic_seconds() >= until)
            break;
        // A condition that is never true makes this a pause of one second between rounds.
        wait_for([] { return false; }, 1.0);
    }
    free_flash(node);
    note_event(mesh, "soak: " + out.target + " has space again");
    out.ended = now_seconds();
    out.flash_broken.insert(out.flash_broken.end(), pid_files.begin(), pid_files.end());

    if (node.plan.central) {
        run_result write;
        // The store gets 10 s to accept a write again. The lambda keeps the latest result in
        // `write`, so a failure quotes the last attempt.
        if (!wait_for([&] { return (write = store_call(mesh, store_write)).status == 0; }, 10))
            out.flash_broken.push_back("a write of the store after space returned: status " + std::to_string(write.status) +
                                 ", \"" + write.out + "\"");
    }
    // Read after the space is back, so records written during the recovery are checked too.
    add(out.flash_broken, torn_records(node_log_since(node, log_from)), "a torn record in " + node.plan.name + "'s log");
}
