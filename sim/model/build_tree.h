// Where meshsim finds the programs it runs on the simulated nodes: the build tree it was built
// in (its own folder, build/bin, and build/lib beside it), and for a node of another processor
// the cross build tree of that processor beside it (build-armhf/ ...), whose programs the
// kernel hands to the processor's user-mode emulator (qemu-user, registered with binfmt_misc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct build_tree {
    std::string bin;  // build/bin
    std::string lib;  // build/lib

    std::string program(const std::string &name) const { return bin + "/" + name; }
};

// The build tree of the running meshsim; empty paths when /proc/self/exe cannot be read.
build_tree locate_build_tree();

// The programs a node needs that are missing from the build tree (empty when all are there);
// with `image`, an installed node component, the programs it holds in usr/sbin or usr/bin
// count as there (an installed simulator's tree holds only the substitutes).
std::string missing_programs(const build_tree &tree, const std::string &image = "");

// A processor a node can run the firmware of, named as scripts/cross and the presets name it.
struct processor_kind {
    const char *name;        // "armhf"
    const char *emulator;    // its qemu-user binfmt_misc entry, "qemu-arm"
    uint16_t elf_machine;    // e_machine of its programs
    bool wide;               // 64-bit programs (ELFCLASS64)
    bool big_endian;         // ELFDATA2MSB
};

// The processor by name, nullptr when there is none of that name.
const processor_kind *find_processor(const std::string &name);
// The processor this meshsim was built for ("x86-64" on the usual build host).
const char *host_processor();
// Every known name, for messages: "x86-64, aarch64, armhf, mipsel, s390x".
std::string processor_names();

// The processor of an ELF program from its first bytes; nullptr when they are no ELF header
// of a known processor.
const processor_kind *elf_processor(const unsigned char *bytes, size_t size);

// The cross build tree of `processor` beside the build tree `own`: own.bin/../../build-NAME.
build_tree cross_build_tree(const build_tree &own, const std::string &processor);

// What keeps a node of `processor` from running the programs of `tree`, empty when nothing
// does: a program missing, programs built for another processor, or (for a processor other
// than the host's) an emulator that binfmt_misc does not have enabled. `binfmt_dir` is where
// the kernel shows its registrations.
std::string cross_tree_problem(const build_tree &tree, const std::string &processor,
                               const std::string &binfmt_dir = "/proc/sys/fs/binfmt_misc");

// The nodes' processors of a `--arch` value, "sat1=armhf,sat2=aarch64": node index to processor
// name, for a mesh of `satellites` satellites ("cap" is index 0). False with `error` set for a
// malformed entry, an unknown node or processor, or a node named twice.
bool parse_node_processors(const std::string &text, long satellites, std::map<int, std::string> &out,
                           std::string &error);
// The `--arch` value of `processors` (the inverse of parse_node_processors), nodes in order.
std::string node_processors_text(const std::map<int, std::string> &processors);
