/*
 * Turns the graph window's Skip box texts into thinning values and reads the first day of the week
 * used by weekly thinning from the settings.
 */
#include "historysettings.h"

#include "settings.h"

using namespace Qt::StringLiterals;

namespace kestrom::models {

QStringList skipChoices()
{
    return {u"All"_s, u"Weekly"_s, u"Monthly"_s};
}

std::optional<queries::Skip> skipFromChoice(const QString& text)
{
    // The match is exact and case-sensitive; "weekly" gives nullopt.
    if (text == u"All") {
        return queries::Skip::All;
    }
    if (text == u"Weekly") {
        return queries::Skip::Weekly;
    }
    if (text == u"Monthly") {
        return queries::Skip::Monthly;
    }
    return std::nullopt;
}

int readFirstDay()
{
    bool ok = false;
    const int day = readSettingText(u"Archiving", u"FirstDay", u"0"_s).trimmed().toInt(&ok);
    // A text such as "7" or "x" falls back to 0.
    return ok && day >= 0 && day <= 6 ? day : 0;
}

} // namespace kestrom::models
