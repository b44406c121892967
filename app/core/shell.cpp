/*
 * Keeps one process-wide Shell pointer, stored and read atomically; it is null until InstallShell
 * is called.
 */
#include "app/core/shell.h"

#include <atomic>

namespace app {
namespace {
std::atomic<Shell*> installedShell{nullptr};
}

Shell* CurrentShell() {
    return installedShell.load();
}
void InstallShell(Shell* shell) {
    installedShell = shell;
}

} // namespace app
