// Rebuilding the settings file for the direct link.
#pragma once

namespace dhcpsrv {

// Rebuilds dhcpsrv.ini for the adapter (or for none with -1): keeps
// ShutDownIncorrect and LANGUAGE, stores the adapter as ADAPTER.
void ConfigureIniFile(long adapterIndex);

} // namespace dhcpsrv
