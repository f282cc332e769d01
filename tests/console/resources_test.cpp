// SPDX-License-Identifier: Apache-2.0
// Resource lookup order and the header logo's size rule.
#include "resources.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Runs the test body in another working directory.
class ScopedCwd {
  public:
    explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old_); }

  private:
    fs::path old_;
};

TEST(ResourcePath, SearchOrderThenWorkingDirectoryThenBareName) {
    test::TempDir tmp;
    const auto installed = tmp.path() / "prefix" / "share" / "velkaudit";
    const auto bin = tmp.path() / "prefix" / "bin";
    const auto cwd = tmp.path() / "work";
    fs::create_directories(installed);
    fs::create_directories(bin);
    fs::create_directories(cwd);
    const auto dirs = default_resource_dirs(bin.string());
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(fs::weakly_canonical(dirs[0]), fs::weakly_canonical(installed));
    EXPECT_EQ(dirs[1], bin.string());

    ScopedCwd in(cwd);
    // Present nowhere: the bare name.
    EXPECT_EQ(get_resource_path("velkapplogo.png", dirs), "velkapplogo.png");
    // Only in the working directory: found there.
    tmp.write("work/velkapplogo.png", "png");
    EXPECT_EQ(fs::canonical(get_resource_path("velkapplogo.png", dirs)),
              fs::canonical(cwd / "velkapplogo.png"));
    // Beside the program wins over the working directory.
    tmp.write("prefix/bin/velkapplogo.png", "png");
    EXPECT_EQ(get_resource_path("velkapplogo.png", dirs), (bin / "velkapplogo.png").string());
    // The installed resources win over both.
    tmp.write("prefix/share/velkaudit/velkapplogo.png", "png");
    EXPECT_EQ(fs::canonical(get_resource_path("velkapplogo.png", dirs)),
              fs::canonical(installed / "velkapplogo.png"));
}

TEST(HeaderLogo, SizeRuleExamples) {
    struct Case {
        int height, factor, shown_height;
    };
    const Case cases[] = {{40, 1, 40}, {50, 1, 50},  {51, 1, 51},   {64, 1, 64}, {79, 1, 79},
                          {80, 2, 40}, {120, 3, 40}, {512, 12, 43}, {1, 1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(logo_subsample_factor(c.height), c.factor) << c.height;
        QImage img(c.height * 2 + 1, c.height, QImage::Format_ARGB32);
        img.fill(Qt::red);
        const QImage shown = header_logo(img);
        EXPECT_EQ(shown.height(), c.shown_height) << c.height;
        const int w = img.width();
        EXPECT_EQ(shown.width(), (w + c.factor - 1) / c.factor) << c.height;
    }
}

TEST(HeaderLogo, KeepsEveryFactorthPixel) {
    // A 5x5 image whose pixel value encodes its position; factor 2 keeps x,y in {0,2,4}.
    QImage img(5, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) img.setPixel(x, y, qRgba(x * 10, y * 10, 0, 255));
    const QImage out = subsample_image(img, 2);
    ASSERT_EQ(out.size(), QSize(3, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(out.pixel(x, y), qRgba(x * 20, y * 20, 0, 255)) << x << "," << y;
}

}  // namespace
}  // namespace velk
