/*
 * Reads and writes the graph window's bar-or-line and size-or-change choice as four separate
 * button states in section frmGraph, reading through readSettingText and writing through
 * QSettings.
 */
#include "graphsettings.h"

#include "settings.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace kestrom::charts {

namespace {

constexpr QStringView kSection = u"frmGraph";

// Whether a button's stored state is "pressed" (1).
bool pressed(QStringView key, int defaultValue)
{
    bool ok = false;
    const int value =
        readSettingText(kSection, key, QString::number(defaultValue)).trimmed().toInt(&ok);
    // A value that parses but isn't 1, such as 2, counts as not pressed; one that doesn't parse
    // takes the default.
    return (ok ? value : defaultValue) == 1;
}

} // namespace

GraphChoice readGraphChoice()
{
    const bool bars = pressed(u"BarGraph", 1);
    const bool lines = pressed(u"LinGraph", 0);
    const bool sizes = pressed(u"Sigma", 1);
    const bool changes = pressed(u"Delta", 0);
    return {bars && !lines ? GraphKind::Bar : GraphKind::Line,
            sizes && !changes ? GraphValue::Size : GraphValue::Change};
}

void writeGraphChoice(const GraphChoice& choice)
{
    QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    settings.beginGroup(kSection.toString());
    const auto state = [](bool isPressed) {
        return isPressed ? u"1"_s : u"0"_s;
    };
    // Both keys of each pair are written, exactly one of them "1", so the next read gives back the
    // same choice.
    settings.setValue(u"BarGraph"_s, state(choice.kind == GraphKind::Bar));
    settings.setValue(u"LinGraph"_s, state(choice.kind == GraphKind::Line));
    settings.setValue(u"Sigma"_s, state(choice.value == GraphValue::Size));
    settings.setValue(u"Delta"_s, state(choice.value == GraphValue::Change));
}

} // namespace kestrom::charts
