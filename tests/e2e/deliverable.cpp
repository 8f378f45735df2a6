// The registry of deliverables and the choice of one for this run.
#include "tests/e2e/deliverable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// The map lives inside the function so that it is built on first use. Registrations are static
// objects in other files, and the order in which files initialise theirs is unspecified.
static std::map<std::string, MakeDeliverable>& registry()
{
    static std::map<std::string, MakeDeliverable> makers;
    return makers;
}

DeliverableRegistration::DeliverableRegistration(const char* name, MakeDeliverable make)
{
    // A second registration under the same name replaces the first.
    registry()[name] = make;
}

static Deliverable chosen;
static std::string chosen_program;

const Deliverable& deliverable()
{
    return chosen;
}

const std::string& program_path()
{
    return chosen_program;
}

// Takes --name=value out of argv when it is there.
static bool take_flag(int& argc, char** argv, const char* name, std::string& value)
{
    // The "=" is part of the prefix, so "--program=x" matches while "--program x" stays in argv. A
    // repeated flag is removed each time and its last value wins.
    std::string prefix = std::string("--") + name + "=";
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            value = argv[i] + prefix.size();
            found = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    // kept is at most argc, so this stays within argv, whose slot argc already holds the closing
    // null.
    argv[kept] = nullptr;
    argc = kept;
    return found;
}

bool choose_deliverable(int& argc, char** argv)
{
    std::string name = "linux";
    std::string program;
    if (const char* value = std::getenv("TARNIC_E2E_DELIVERABLE"))
        name = value;
    if (const char* value = std::getenv("TARNIC_E2E_PROGRAM"))
        program = value;
    // An absent flag leaves its string untouched, so the environment's value or the default
    // survives.
    take_flag(argc, argv, "deliverable", name);
    take_flag(argc, argv, "program", program);

    auto found = registry().find(name);
    if (found == registry().end()) {
        std::fprintf(stderr, "e2e: unknown deliverable \"%s\"; known:", name.c_str());
        for (const auto& entry : registry())
            std::fprintf(stderr, " %s", entry.first.c_str());
        std::fprintf(stderr, "\n");
        return false;
    }
    if (program.empty()) {
        std::fprintf(stderr, "e2e: no program given (--program=PATH or TARNIC_E2E_PROGRAM)\n");
        return false;
    }
    chosen = found->second(program);
    chosen_program = program;
    return true;
}
