// The saved settings and the client window's controls, both ways: which control shows which setting,
// and the fallbacks for folders that are gone and choices the boxes do not hold. Main thread only.
#pragma once

#include <QString>

#include "client/app/client_settings.h"
#include "client/app/command_line.h"

namespace kv {

class ClientWindow;

// Initial folders of the open dialog (task reports and chart images) and of the save dialog (reports).
struct DialogFolders {
    QString open;
    QString save;
};

// Every setting into its control. The folders kept in the settings come back only when they still exist
// (else the Documents folder of the product, and the Desktop).
DialogFolders PutSettings(ClientWindow& window, const TClientProgSettings& settings);
// Every control's value into a settings record (all 37 fields).
TClientProgSettings TakeSettings(ClientWindow& window, const DialogFolders& folders);

// The start-up switches over the restored values: host, port, protocols, class and rate limit.
void PutStartParams(ClientWindow& window, const StartParams& params);

}  // namespace kv
