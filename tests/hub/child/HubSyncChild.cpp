// A second process for the hub tests: mirrors the files of one repository
// that match a glob into a cache folder, as another program on the machine
// would, and says how it ended.
//
//   hub_sync_child ENDPOINT CACHE REPOSITORY GLOB
//
// Prints "OK" and exits 0, or prints "ERROR: <what>" and exits 1.

#include "hub/HubApi.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: hub_sync_child ENDPOINT CACHE REPOSITORY GLOB\n");
        return 2;
    }
    try {
        const hub::HubApi client{std::filesystem::path(argv[2]), std::string(),
                                 std::string(argv[1]), false, false};
        client.snapshot(hub::Repo{argv[3]}, "main", {argv[4]});
        std::printf("OK\n");
        return 0;
    } catch (const std::exception& e) {
        std::printf("ERROR: %s\n", e.what());
        return 1;
    }
}
