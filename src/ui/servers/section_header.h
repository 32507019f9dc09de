#pragma once
// What a subscription's section row shows above its servers: the header, the traffic strip, the
// provider's banner and the announcement. QML reads it as the value type `sectionHeader`.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zevi {

struct SectionHeader {
    Q_GADGET
    QML_VALUE_TYPE(sectionHeader)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString summary MEMBER summary)
    Q_PROPERTY(bool manual MEMBER manual)
    Q_PROPERTY(bool expanded MEMBER expanded)
    // Expanded and holding servers: server rows follow.
    Q_PROPERTY(bool hasRows MEMBER hasRows)
    Q_PROPERTY(QString traffic MEMBER traffic)
    Q_PROPERTY(double usedFraction MEMBER usedFraction)
    Q_PROPERTY(QString expiry MEMBER expiry)
    Q_PROPERTY(bool expired MEMBER expired)
    Q_PROPERTY(QString supportUrl MEMBER supportUrl)
    Q_PROPERTY(QString announcement MEMBER announcement)
    // The recognised provider's banner.
    Q_PROPERTY(bool banner MEMBER banner)
    Q_PROPERTY(QString bannerInfo MEMBER bannerInfo)
    Q_PROPERTY(bool bannerHasInfo MEMBER bannerHasInfo)
    Q_PROPERTY(bool bannerHasLink MEMBER bannerHasLink)
    Q_PROPERTY(QString bannerLink MEMBER bannerLink)
    Q_PROPERTY(QString bannerButton MEMBER bannerButton)
    // A colour name, or "" for the card's own.
    Q_PROPERTY(QString bannerFrame MEMBER bannerFrame)
    Q_PROPERTY(bool bannerTappable MEMBER bannerTappable)
    Q_PROPERTY(QString premiumUrl MEMBER premiumUrl)

public:
    QString title;
    QString summary;
    bool manual = false;
    bool expanded = false;
    bool hasRows = false;
    QString traffic;
    double usedFraction = 0;
    QString expiry;
    bool expired = false;
    QString supportUrl;
    QString announcement;
    bool banner = false;
    QString bannerInfo;
    bool bannerHasInfo = false;
    bool bannerHasLink = false;
    QString bannerLink;
    QString bannerButton;
    QString bannerFrame;
    bool bannerTappable = false;
    QString premiumUrl;

    bool operator==(const SectionHeader &) const = default;
};

}  // namespace zevi
