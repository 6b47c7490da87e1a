#pragma once

#include "history.h"

#include <QString>
#include <QStringList>

#include <optional>

// The settings and choices the graph window reads for the history it lists.
namespace kestrom::models {

// The choices of the graph window's "Skip" box, in order: "All", "Weekly", "Monthly".
[[nodiscard]] QStringList skipChoices();

// The thinning a "Skip" box text stands for; nullopt for a text that is none of the choices.
[[nodiscard]] std::optional<queries::Skip> skipFromChoice(const QString& text);

// The first day of the week whose points weekly thinning keeps (section "Archiving", key
// "FirstDay": 0 Monday to 6 Sunday, default 0); a value that is not a whole number from 0 to 6
// gives 0.
[[nodiscard]] int readFirstDay();

} // namespace kestrom::models
