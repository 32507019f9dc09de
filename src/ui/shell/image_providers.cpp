#include "ui/shell/image_providers.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace zevi {
namespace {

constexpr int kDefaultPixels = 24;
// Thinner strokes break up: the dot of "info" vanishes below this on a 1× screen.
constexpr double kMinStrokePixels = 1.5;

QByteArray readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// `offset` moves the drawing by a fraction of a pixel, to put strokes on the pixel grid.
QImage render(const QByteArray &svg, QSize pixels, bool roundClip, QPointF offset = {})
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (roundClip) {
        QPainterPath circle;
        circle.addEllipse(QRectF(QPointF(0, 0), QSizeF(pixels)));
        painter.setClipPath(circle);
    }
    renderer.render(&painter, QRectF(offset, QSizeF(pixels)));
    return image;
}

// At small sizes the 24-unit grid falls between pixels: shift the drawing so that the icon's
// middle line (where most icons draw their strokes) lies on a pixel centre for an odd stroke and
// on a pixel edge for an even one, so it is drawn in whole pixels instead of two faint ones.
QPointF gridOffset(int pixels, double strokeUnits)
{
    if (pixels >= 32)
        return {};
    const double scale = pixels / double(kDefaultPixels);
    const double middle = 12 * scale;
    const bool oddStroke = int(std::floor(strokeUnits * scale)) % 2 == 1;
    const double target = oddStroke ? std::floor(middle) + 0.5 : std::round(middle);
    return {target - middle, target - middle};
}

QSize wanted(const QSize &requested)
{
    const int w = requested.width() > 0 ? requested.width() : (requested.height() > 0 ? requested.height() : kDefaultPixels);
    const int h = requested.height() > 0 ? requested.height() : w;
    return {w, h};
}

}  // namespace

double IconImageProvider::strokeWidthFor(int pixels)
{
    return std::max(1.25, kMinStrokePixels * kDefaultPixels / std::max(pixels, 1));
}

QImage IconImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString name = id.section(u'/', 0, 0);
    const QString colorHex = id.section(u'/', 1, 1);
    const QSize pixels = wanted(requestedSize);
    if (size)
        *size = pixels;

    QByteArray svg = readResource(QStringLiteral(":/icons/%1.svg").arg(name));
    if (svg.isEmpty()) {
        qWarning("zevi: no icon named %s", qPrintable(name));
        QImage blank(pixels, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }
    const QColor color(u'#' + colorHex);
    const int side = std::min(pixels.width(), pixels.height());
    const double strokeUnits = strokeWidthFor(side);
    const QByteArray stroke = QByteArray::number(strokeUnits, 'g', 3);
    svg.replace("stroke-width=\"2\"", "stroke-width=\"" + stroke + '"');
    // Qt's renderer takes a colour's alpha from a separate attribute.
    svg.replace("stroke=\"currentColor\"",
                "stroke=\"" + (color.isValid() ? color.name(QColor::HexRgb) : QStringLiteral("#000000")).toLatin1()
                    + "\" stroke-opacity=\"" + QByteArray::number(color.isValid() ? color.alphaF() : 1.0) + '"');
    svg.replace("fill=\"currentColor\"", "fill=\"" + color.name(QColor::HexRgb).toLatin1() + '"');
    return render(svg, pixels, false, gridOffset(side, strokeUnits));
}

QImage FlagImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QSize pixels = wanted(requestedSize);
    if (size)
        *size = pixels;
    static const QRegularExpression plainCode(QStringLiteral("^[a-z]{2}$"));
    const QString code = id.toLower();
    QByteArray svg;
    if (plainCode.match(code).hasMatch())
        svg = readResource(QStringLiteral(":/flags/%1.svg").arg(code));
    if (svg.isEmpty())
        svg = readResource(QStringLiteral(":/flags/xx.svg"));
    return render(svg, pixels, true);
}

QImage TintImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QColor color(u'#' + id.section(u'/', 0, 0));
    QImage image(u':' + id.section(u'/', 1));
    if (image.isNull()) {
        qWarning("zevi: no picture %s", qPrintable(id.section(u'/', 1)));
        return image;
    }
    if (requestedSize.isValid() && !requestedSize.isEmpty())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    else if (requestedSize.height() > 0)
        image = image.scaledToHeight(requestedSize.height(), Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    if (size)
        *size = image.size();
    return image;
}

}  // namespace zevi
