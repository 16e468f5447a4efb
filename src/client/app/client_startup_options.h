// What the client starts with: the saved settings as the window's boxes would hold them, then the
// start-up switches over them. Pure functions.
#pragma once

#include "client/app/client_settings.h"
#include "client/app/command_line.h"
#include "client/engine/client_options.h"
#include "client/tasks/task_report.h"

namespace kv {

// Settings turned into the engine's options, each value held to the range of its box (the port box ends
// at 65500, the custom chunk follows its unit, the datagram size the largest datagram).
ClientOptions OptionsFromSettings(const TClientProgSettings& st);

// The switches' values replace the settings' (only when -c named a host): host, port (held to the port
// box), protocols, traffic class, and the rate limit (0 unticks it).
void ApplyStartParams(const StartParams& params, ClientOptions& options);

// The reports folder and report settings the stored settings give: the chosen folder when it exists,
// else the product folder under Documents; the selected zone by its display text.
// The speed unit the results are shown in: an index the units box has not (a hand-edited file) gives
// the box's own choice, Mbit/s, as the window shows it.
int UnitIndexFromSettings(const TClientProgSettings& st);
TaskReportSettings ReportSettingsFromClientSettings(const TClientProgSettings& st);

}  // namespace kv
