#pragma once
// Images drawn from the bundled vector assets: line icons in any colour at a light stroke, and
// round country flags.

#include <QQuickImageProvider>

namespace zevi {

// "image://icon/<name>/<rrggbb or aarrggbb>": a line icon from the bundled set, drawn thinner
// than its default weight of 2.
class IconImageProvider : public QQuickImageProvider {
public:
    IconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // Stroke in the icons' own 24-unit grid: 1.25, but never thinner than 1.5 device pixels,
    // so small icons do not fade away.
    static double strokeWidthFor(int pixels);
};

// "image://flag/<country code>": the round flag of a country; "xx" (unknown) for any code that
// has no flag. Qt's SVG renderer ignores the flags' own circular mask, so the circle is cut here.
class FlagImageProvider : public QQuickImageProvider {
public:
    FlagImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// "image://tint/<rrggbb or aarrggbb>/<resource path>": a bundled one-colour picture (the
// wordmark) in the given colour, keeping its own transparency.
class TintImageProvider : public QQuickImageProvider {
public:
    TintImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

}  // namespace zevi
