#pragma once

#include "iconprovider.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The viewer's tree of recorded places: a root ("All") above the computers, their drives and
// their directories. Each node has its item key (the lower-case stored path, "r\node\c:"), its
// text (the last component as stored) and the keys of its images. The window fills it node by
// node from the stored paths of a pair of periods, parents before children, so that a view shows
// each computer as soon as it is added.
namespace kestrom::models {

class PlaceTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role
    {
        KeyRole = Qt::UserRole + 1, // the item key
        ImageKeyRole,               // "cclosed", "fclosed", "dclosed" or "masterroot"
        SelectedImageKeyRole,       // "copen", "fopen", "dopen" or "masterroot"
    };

    explicit PlaceTreeModel(IconProvider icons, QObject* parent = nullptr);
    ~PlaceTreeModel() override;

    // Removes every node.
    void clear();
    // Adds the root: key "r", text `text`, image "masterroot". Replaces nothing: call on an
    // empty model.
    QModelIndex addRoot(const QString& text);
    // Adds the node of the stored path `path` (R\node\...) as the last child of its parent's
    // node and returns it; a path whose key is already present returns that node unchanged.
    // A path whose parent path has no node yet (the monitor never writes one, but a file
    // edited by hand or damaged may hold one) gets the missing ancestors made first, each with
    // its own last component as text, rather than losing the branch. Requires the root.
    QModelIndex appendPath(const QString& path);
    // Adds the nodes of `paths` as appendPath() does, one after the other. A computer is
    // inserted with every node below it that the paths list before the next computer, in one
    // insertion, and `computerAdded` (when given) is called after each such insertion, so that
    // a view can show each computer while the rest loads. Requires the root.
    void appendPaths(const QList<QString>& paths, const std::function<void()>& computerAdded = {});
    // Makes the tree hold what clear(), addRoot() and appendPaths(`paths`) would make, in the
    // same order and with the same texts, while every node that stays keeps its place: views
    // are told only of the rows that go and come, so that another pair of periods over much
    // the same places costs no reset. Where most of the tree would change it is loaded afresh
    // as appendPaths() loads it. Requires the root.
    void syncPaths(const QList<QString>& paths, const std::function<void()>& computerAdded = {});

    // The node whose key is `key`, matched without regard to case; invalid when none is.
    [[nodiscard]] QModelIndex indexOfKey(const QString& key) const;
    [[nodiscard]] QString keyOf(const QModelIndex& index) const;
    // The stored path of a node, rebuilt from its texts ("R\Node\C:\Docs"); "R" for the root.
    [[nodiscard]] QString storedPathOf(const QModelIndex& index) const;
    [[nodiscard]] qsizetype nodeCount() const noexcept { return m_byKey.size(); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Node
    {
        QString key;
        QString fold; // the folded key, by which m_byKey finds the node
        QString text;
        Node* parent = nullptr;
        int row = 0;
        // Inserted into the model: known to views. A computer being loaded and the nodes below
        // it are not yet.
        bool inserted = false;
        // syncPaths(): the pass that last met the node, and the place of its first meeting in
        // that pass's paths, which orders siblings as a fresh load would.
        quint32 seenInPass = 0;
        quint32 order = 0;
        std::vector<std::unique_ptr<Node>> children;
    };

    [[nodiscard]] Node* nodeOf(const QModelIndex& index) const;
    [[nodiscard]] QModelIndex indexOf(const Node* node) const;
    Node* append(Node* parent, QString key, QString fold, QString text);
    Node* ensurePath(const QString& path);
    // syncPaths()'s steps: marking a node and its ancestors as met, dropping the rows no path
    // met, and adding a path that is new in its place among its siblings.
    void meet(Node* node, quint32 order);
    void dropUnmet(Node* parent);
    Node* insertInOrder(const QString& path, quint32 order);
    void forget(Node* node);
    // Inserts the computer being loaded, with its branch, into the model, and tells
    // m_computerAdded.
    void insertPending();

    IconProvider m_icons;
    std::unique_ptr<Node> m_root;
    QHash<QString, Node*> m_byKey; // by folded key
    // The computer being loaded by appendPaths(), not yet inserted: it becomes the root's
    // last child when it is.
    std::unique_ptr<Node> m_pending;
    std::function<void()> m_computerAdded; // while appendPaths() runs
    Node* m_last = nullptr;                // the node made last
    quint32 m_pass = 0;                    // syncPaths() calls so far
};

} // namespace kestrom::models
