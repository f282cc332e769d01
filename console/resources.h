// SPDX-License-Identifier: Apache-2.0
// Where the console finds its resource files, and the header logo's size rule.
#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace velk {

inline constexpr const char* RESOURCE_ICON_ICO = "velkauditicon.ico";
inline constexpr const char* RESOURCE_ICON_PNG = "velkauditicon.png";
inline constexpr const char* RESOURCE_LOGO_PNG = "velkapplogo.png";
inline constexpr const char* RESOURCE_USER_GUIDE = "Velk_Audit_User_Guide.pdf";

// The directories searched in order: the installed resources (<program dir>/../share/velkaudit),
// the program's own directory. The working directory is always searched last.
std::vector<std::string> default_resource_dirs(const std::string& program_dir);

// The first of dirs/name, then ./name that exists; the bare name when none does.
std::string get_resource_path(const std::string& file_name, const std::vector<std::string>& dirs);

// The header logo's reduction: heights above 50 pixels keep every (height / 40)-th pixel.
int logo_subsample_factor(int height);
// Every factor-th pixel in both directions; each side becomes ceil(side / factor).
QImage subsample_image(const QImage& image, int factor);
// The logo as the header shows it.
QImage header_logo(const QImage& image);

}  // namespace velk
