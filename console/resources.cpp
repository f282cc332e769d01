// SPDX-License-Identifier: Apache-2.0
#include "resources.h"

#include <filesystem>
#include <system_error>

namespace velk {

namespace fs = std::filesystem;

std::vector<std::string> default_resource_dirs(const std::string& program_dir) {
    // An empty program directory yields no directories, so get_resource_path then searches only
    // the working directory.
    if (program_dir.empty()) return {};
    const fs::path dir(program_dir);
    // For a program in "<prefix>/bin" this gives "<prefix>/share/velkaudit", then "<prefix>/bin".
    return {(dir.parent_path() / "share" / "velkaudit").string(), dir.string()};
}

std::string get_resource_path(const std::string& file_name, const std::vector<std::string>& dirs) {
    std::error_code ec;
    for (const auto& d : dirs) {
        const fs::path candidate = fs::path(d) / file_name;
        // A filesystem error leaves exists false, so that directory is simply skipped.
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    // If the working directory cannot be read, that step is skipped.
    const fs::path cwd = fs::current_path(ec);
    if (!ec) {
        const fs::path candidate = cwd / file_name;
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    return file_name;
}

// A height of 120 gives factor 3; heights of 50 or less, and 51 through 79, give factor 1, so
// those images are left unchanged.
int logo_subsample_factor(int height) { return height > 50 ? height / 40 : 1; }

QImage subsample_image(const QImage& image, int factor) {
    if (factor <= 1 || image.isNull()) return image;
    // Rounded up: a width of 100 with factor 3 gives 34 columns, which read source columns 0
    // through 99.
    const int w = (image.width() + factor - 1) / factor;
    const int h = (image.height() + factor - 1) / factor;
    // ARGB32 makes each scanline an array of QRgb words, whatever the input format was.
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        // Since h is rounded up, the last source row read, (h-1)*factor, is at most height-1; the
        // same holds for columns.
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y * factor));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = in[x * factor];
    }
    return out;
}

QImage header_logo(const QImage& image) {
    return subsample_image(image, logo_subsample_factor(image.height()));
}

}  // namespace velk
