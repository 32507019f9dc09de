#pragma once
// Makes the objects of asynchronous Loaders a few milliseconds at a time, once per frame
// interval, so that a screen of thousands of rows appears over a few frames instead of holding
// one up. Qt's own controller hands out up to two thirds of a frame when the scene graph draws
// on the main thread, which leaves too little for the drawing. A slice ends between components
// (a Loader's item, a list's row), not inside one, so big screens are made of several.

#include <QBasicTimer>
#include <QObject>
#include <QQmlIncubationController>

#include <chrono>

namespace zevi {

class FrameIncubator : public QObject, public QQmlIncubationController {
public:
    static constexpr std::chrono::milliseconds kSlice{2};
    static constexpr std::chrono::milliseconds kFrame{16};

    explicit FrameIncubator(QObject *parent = nullptr) : QObject(parent) {}

protected:
    void incubatingObjectCountChanged(int count) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
};

}  // namespace zevi
