/*
 * Sends each colour request to the handler set by setColourHandler, when one is set, or else to
 * Qt's modal colour dialog, whose invalid result on cancel becomes nullopt.
 */
#include "colourdialog.h"

#include <QColorDialog>

namespace kestrom {

namespace {

ColourHandler& handler()
{
    static ColourHandler current;
    return current;
}

} // namespace

std::optional<QColor> showColourDialog(QWidget* parent, const ColourRequest& request)
{
    if (handler()) {
        return handler()(request);
    }
    const QColor chosen = QColorDialog::getColor(request.initial, parent, request.title);
    if (!chosen.isValid()) {
        return std::nullopt;
    }
    return chosen;
}

void setColourHandler(ColourHandler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace kestrom
