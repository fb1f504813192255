#pragma once
// The settings file behind the two windows: which file, and the line a failed load leaves
// in the log (a failed save logs its own).

#include <filesystem>

#include "app/main_window.h"
#include "app/settings_dialog.h"

namespace heatbench {

inline constexpr std::string_view kLoadFailed = "Can not load settings from INI file - ";

WindowSettingsStore windowSettingsIn(const std::filesystem::path& iniPath,
                                     const std::filesystem::path& programFolder);
ReportSettingsStore reportSettingsIn(const std::filesystem::path& iniPath);

}  // namespace heatbench
