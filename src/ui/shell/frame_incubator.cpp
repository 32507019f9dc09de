#include "ui/shell/frame_incubator.h"

#include <QTimerEvent>

namespace zevi {

void FrameIncubator::incubatingObjectCountChanged(int count)
{
    if (count > 0 && !m_timer.isActive())
        m_timer.start(int(kFrame.count()), Qt::PreciseTimer, this);
    else if (count == 0)
        m_timer.stop();
}

void FrameIncubator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    incubateFor(int(kSlice.count()));
}

}  // namespace zevi
