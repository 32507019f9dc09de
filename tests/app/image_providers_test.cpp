// Line icons stay legible at the small sizes the window uses on 1× and 2× screens.
#include "ui/shell/image_providers.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>

namespace zevi {
namespace {

double alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) / 255.0;
}

// The strongest pixel in a box of the icon's 24-unit grid.
double strongestIn(const QImage &image, QRectF gridBox)
{
    const double scale = image.width() / 24.0;
    double best = 0;
    for (int y = int(gridBox.top() * scale); y <= int(gridBox.bottom() * scale); ++y)
        for (int x = int(gridBox.left() * scale); x <= int(gridBox.right() * scale); ++x)
            best = std::max(best, alphaAt(image, x, y));
    return best;
}

struct IconSize {
    int pixels;
};

class SmallIcons : public ::testing::TestWithParam<IconSize> {};

TEST_P(SmallIcons, InfoKeepsItsDotAndASolidStroke)
{
    const int pixels = GetParam().pixels;
    IconImageProvider provider;
    QSize size;
    const QImage info = provider.requestImage(QStringLiteral("info/ffffff"), &size, QSize(pixels, pixels));
    ASSERT_EQ(size, QSize(pixels, pixels));

    // The dot sits at (12, 8) of the grid: it must show, not fade into a grey smear.
    EXPECT_GE(strongestIn(info, QRectF(10.5, 6.5, 3, 3)), 0.6) << pixels << " px";
    // The stem from (12, 12) to (12, 16) is drawn in at least one solid column.
    EXPECT_GE(strongestIn(info, QRectF(11, 13, 2, 2)), 0.9) << pixels << " px";
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoTimes, SmallIcons, ::testing::Values(IconSize{16}, IconSize{19}, IconSize{24}, IconSize{38}));

TEST(IconStroke, NeverBelowOneAndAHalfDevicePixels)
{
    for (int pixels : {12, 16, 19, 24, 32, 38, 48}) {
        const double devicePixels = IconImageProvider::strokeWidthFor(pixels) * pixels / 24.0;
        EXPECT_GE(devicePixels, 1.5 - 1e-9) << pixels;
    }
    // Large icons keep the light stroke.
    EXPECT_DOUBLE_EQ(IconImageProvider::strokeWidthFor(48), 1.25);
}

}  // namespace
}  // namespace zevi
