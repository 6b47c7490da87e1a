#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kestrom::models {

// A list of rows, each with an item key and one text per column, sorted by comparing the texts
// of one column (numbers are padded to a fixed width, so that their texts sort by magnitude).
// The lists of the graph and disk usage windows build on it; each says how its rows are made
// and how a header click chooses the sort.
class CellTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The row's item key (Qt::UserRole on any column).
    static constexpr int KeyRole = Qt::UserRole;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index,
                                int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    // Sorts the rows by the texts of `column` (without regard to case; rows with equal texts
    // keep their order) and remembers the column and order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    [[nodiscard]] int sortColumn() const noexcept { return m_sortColumn; }
    [[nodiscard]] Qt::SortOrder sortOrder() const noexcept { return m_sortOrder; }

    // Row `row`'s item key and its text in `column` as it was given (a name as recorded); empty
    // outside the list.
    [[nodiscard]] QString key(int row) const;
    [[nodiscard]] QString text(int row, int column) const;
    // The row with item key `key`, -1 when there is none.
    [[nodiscard]] int rowOfKey(const QString& key) const;

protected:
    struct Column
    {
        QString header;
        Qt::Alignment alignment;
        // The cells are names from the database or the file system: shown as
        // places::shownName() shows them, whole in the tool tip.
        bool names = false;
    };
    struct Row
    {
        QString key;
        QStringList cells; // one per column
    };

    CellTableModel(QList<Column> columns, int sortColumn, Qt::SortOrder sortOrder, QObject* parent);

    // Replaces every row at once (views see one reset).
    void setRows(QList<Row> rows);
    void setSortState(int column, Qt::SortOrder order);
    // Replaces every row's text in `column` by what `text` makes of the row (views see the
    // column change; the rows keep their order).
    void setColumnTexts(int column, const std::function<QString(const Row&)>& text);
    [[nodiscard]] const QList<Row>& rows() const noexcept { return m_rows; }
    // Extra data of a subclass for roles the base does not answer (icons).
    [[nodiscard]] virtual QVariant extraData(const QModelIndex& index, int role) const;
    // Whether `row` goes after every other row when sorted by `column`, in either order (a
    // word in a number column); such rows sort among themselves by text, A to Z.
    [[nodiscard]] virtual bool sortsLast(const Row& row, int column) const;

private:
    QList<Column> m_columns;
    QList<Row> m_rows;
    int m_sortColumn;
    Qt::SortOrder m_sortOrder;
};

} // namespace kestrom::models
