#include "core/shell.h"

#include <atomic>

namespace core {
namespace {
std::atomic<Shell*> installedShell{nullptr};
}

Shell* CurrentShell() {
    return installedShell.load();
}
void InstallShell(Shell* shell) {
    installedShell = shell;
}

} // namespace core
