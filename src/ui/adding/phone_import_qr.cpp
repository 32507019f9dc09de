#include "ui/adding/phone_import_qr.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zevi {

QrMatrix encodeQr(const QString &text)
{
    QrMatrix matrix;
    if (text.isEmpty())
        return matrix;
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return matrix;
    matrix.size = code->width;
    matrix.modules.resize(code->width * code->width);
    for (int i = 0; i < matrix.modules.size(); ++i)
        matrix.modules[i] = (code->data[i] & 1) != 0;
    return matrix;
}

QrCode::QrCode(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
}

void QrCode::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_matrix = encodeQr(text);
    emit textChanged();
    update();
}

void QrCode::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void QrCode::paint(QPainter *painter)
{
    if (m_matrix.size == 0)
        return;
    const qreal side = std::min(width(), height());
    // Whole pixels per module keep the edges sharp for the camera; tiny items fall back to fractions.
    const qreal exact = side / m_matrix.size;
    const qreal module = exact >= 1 ? std::floor(exact) : exact;
    const qreal offsetX = (width() - module * m_matrix.size) / 2;
    const qreal offsetY = (height() - module * m_matrix.size) / 2;
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    for (int y = 0; y < m_matrix.size; ++y)
        for (int x = 0; x < m_matrix.size; ++x)
            if (m_matrix.dark(x, y))
                painter->drawRect(QRectF(offsetX + x * module, offsetY + y * module, module, module));
}

}  // namespace zevi
