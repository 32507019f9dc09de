import QtQuick
import QtQuick.Controls.Basic

// A thin linear progress bar: accent on a border-coloured track.
ProgressBar {
    id: bar
    implicitHeight: 4
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 4
        radius: 2
        color: AppTheme.current.progressTrack
    }
    contentItem: Item {
        clip: true
        Rectangle {
            readonly property real span: bar.indeterminate ? parent.width * 0.3 : parent.width * bar.visualPosition
            width: span
            height: parent.height
            radius: 2
            color: AppTheme.current.progress
            NumberAnimation on x {
                running: bar.indeterminate && bar.visible
                from: -bar.width * 0.3; to: bar.width; duration: 1200; loops: Animation.Infinite
            }
        }
    }
}
