#pragma once
// The page address as a QR code: dark modules drawn square and crisp on whatever the card
// behind it shows (white in both themes), scaled to whole pixels per module where it fits.

#include <QQuickPaintedItem>
#include <QString>
#include <QVector>
#include <QtQml/qqmlregistration.h>

namespace zevi {

// The code's modules row by row (true: dark), `size` × `size`; empty when the text cannot be
// encoded.
struct QrMatrix {
    int size = 0;
    QVector<bool> modules;
    bool dark(int x, int y) const { return modules[y * size + x]; }
};

QrMatrix encodeQr(const QString &text);

class QrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Modules across, 0 when nothing is drawn.
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)

public:
    explicit QrCode(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    int modules() const { return m_matrix.size; }

    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void colorChanged();

private:
    QString m_text;
    QColor m_color = Qt::black;
    QrMatrix m_matrix;
};

}  // namespace zevi
