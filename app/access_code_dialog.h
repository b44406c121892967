#pragma once

class QString;

namespace app {

// The maintenance access code (dialog 134, always the executable's own, asked
// before any window exists). 1 for the right code, 0 for anything else or Cancel.
int RunAccessCodeDialog();

// The entry is upper-cased and compared whole with the code: no retry, no trimming.
bool IsAccessCodeCorrect(const QString& entry);

} // namespace app
