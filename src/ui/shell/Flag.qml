import QtQuick

// The round flag of a country by its two-letter code; an unknown code shows the neutral flag.
Image {
    property string countryCode
    property real size: 20

    width: size
    height: size
    sourceSize.width: Math.round(size)
    sourceSize.height: Math.round(size)
    source: "image://flag/" + (countryCode || "xx")
    smooth: true
}
