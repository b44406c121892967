#include "dhcpsrv/config_file.h"

#include "app/core/settings.h"
#include "dhcpsrv/trace.h"

#include <cstdio>

namespace dhcpsrv {

void ConfigureIniFile(long adapterIndex) {
    if (trace::TraceEnabled())
        trace::TraceMessage("Configure ini file");
    const int language = settings::ReadIniInt(settings::kGeneral, settings::kLanguageKey, -1);
    settings::RecreateIniKeepingShutdownFlag();
    if (language != -1)
        settings::WriteIniString(settings::kGeneral, settings::kLanguageKey,
                                 settings::FormatManagedNumber(language));
    if (adapterIndex != -1)
        settings::WriteIniString(settings::kGeneral, settings::kAdapterKey,
                                 settings::FormatManagedNumber(adapterIndex));
    // The server's option sets, pools and client sections come with the DHCP server.
}

} // namespace dhcpsrv
