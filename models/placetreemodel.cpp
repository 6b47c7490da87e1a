#include "placetreemodel.h"

#include "placekeys.h"
#include "places.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrom::models {

namespace {

const QString kRootImage = u"masterroot"_s;

// The key by which a node is found: a lower-case key of ASCII letters is its own folded key,
// so one string serves both.
QString foldedKey(const QString& key)
{
    const bool ascii =
        std::all_of(key.cbegin(), key.cend(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii ? key : places::foldKey(key);
}

// The text of a path's node: its last component, or the whole path where it has no parent.
QString nodeText(const QString& path)
{
    return path.contains(places::kSeparator) ? places::LeafName(path).toString() : path;
}

} // namespace

PlaceTreeModel::PlaceTreeModel(IconProvider icons, QObject* parent)
    : QAbstractItemModel(parent)
    , m_icons(std::move(icons))
{}

PlaceTreeModel::~PlaceTreeModel() = default;

void PlaceTreeModel::clear()
{
    beginResetModel();
    m_byKey.clear();
    m_last = nullptr;
    m_pending.reset();
    m_root.reset();
    endResetModel();
}

QModelIndex PlaceTreeModel::addRoot(const QString& text)
{
    if (m_root) {
        return indexOf(m_root.get());
    }
    beginInsertRows({}, 0, 0);
    m_root = std::make_unique<Node>();
    m_root->key = places::kRootKey.toString();
    m_root->text = text;
    m_root->inserted = true;
    m_root->fold = places::foldKey(m_root->key);
    m_byKey.insert(m_root->fold, m_root.get());
    m_last = m_root.get();
    endInsertRows();
    return indexOf(m_root.get());
}

QModelIndex PlaceTreeModel::appendPath(const QString& path)
{
    if (!m_root) {
        return {};
    }
    Node* node = ensurePath(path);
    insertPending();
    return indexOf(node);
}

void PlaceTreeModel::appendPaths(const QList<QString>& paths,
                                 const std::function<void()>& computerAdded)
{
    if (!m_root) {
        return;
    }
    m_computerAdded = computerAdded;
    for (const QString& path : paths) {
        ensurePath(path);
    }
    insertPending();
    m_computerAdded = nullptr;
}

void PlaceTreeModel::insertPending()
{
    if (!m_pending) {
        return;
    }
    Node* computer = m_pending.get();
    const int row = int(m_root->children.size());
    beginInsertRows(indexOf(m_root.get()), row, row);
    computer->row = row;
    m_root->children.push_back(std::move(m_pending));
    // Every node of the branch is known to views from now on.
    std::vector<Node*> branch{computer};
    while (!branch.empty()) {
        Node* node = branch.back();
        branch.pop_back();
        node->inserted = true;
        for (const auto& child : node->children) {
            branch.push_back(child.get());
        }
    }
    endInsertRows();
    if (m_computerAdded) {
        m_computerAdded();
    }
}

PlaceTreeModel::Node* PlaceTreeModel::ensurePath(const QString& path)
{
    QString key = places::itemKey(path);
    QString fold = foldedKey(key);
    if (Node* found = m_byKey.value(fold, nullptr)) {
        return found;
    }
    if (!path.contains(places::kSeparator)) {
        // A path outside the root (no parent at all): it hangs under the root as it is.
        return append(m_root.get(), std::move(key), std::move(fold), path);
    }
    const QStringView parentPath = places::ParentPath(path);
    Node* parent = nullptr;
    if (fold.size() == path.size()) {
        // Folding kept the length (as it does for most texts): the parent's folded key is the
        // start of the node's own. Paths come in key order, so the parent is most often the
        // node added last or one of its ancestors.
        const QStringView parentFold = QStringView(fold).left(parentPath.size());
        for (Node* above = m_last; above != nullptr && parent == nullptr; above = above->parent) {
            if (above->fold.size() == parentFold.size() && above->fold == parentFold) {
                parent = above;
            }
        }
        if (parent == nullptr) {
            parent = m_byKey.value(parentFold.toString(), nullptr);
        }
    } else {
        parent = m_byKey.value(places::foldKey(places::itemKey(parentPath)), nullptr);
    }
    if (parent == nullptr) {
        // The parent's own row is missing: make it (and whatever is missing above it) from the
        // path, so that the branch stays reachable.
        parent = ensurePath(parentPath.toString());
    }
    return append(parent, std::move(key), std::move(fold), places::LeafName(path).toString());
}

void PlaceTreeModel::syncPaths(const QList<QString>& paths,
                               const std::function<void()>& computerAdded)
{
    if (!m_root) {
        return;
    }
    ++m_pass;
    m_root->seenInPass = m_pass;
    // The paths that have no node yet, by their place in `paths`, with their order.
    std::vector<std::pair<qsizetype, quint32>> fresh;
    quint32 order = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        ++order;
        Node* node = m_byKey.value(foldedKey(places::itemKey(path)), nullptr);
        if (node == nullptr) {
            fresh.emplace_back(i, order);
            continue;
        }
        if (node->seenInPass != m_pass && node != m_root.get()) {
            // The first spelling met names the node, as in a fresh load.
            QString text = nodeText(path);
            if (text != node->text) {
                node->text = std::move(text);
                const QModelIndex at = indexOf(node);
                Q_EMIT dataChanged(at, at, {Qt::DisplayRole, Qt::ToolTipRole});
            }
        }
        meet(node, order);
    }
    if (fresh.size() * 2 > std::size_t(paths.size())) {
        // Mostly new places: a fresh load, which shows each computer as it comes, is quicker
        // than inserting them one by one.
        const QString rootText = m_root->text;
        clear();
        addRoot(rootText);
        appendPaths(paths, computerAdded);
        return;
    }
    dropUnmet(m_root.get());
    m_last = m_root.get();
    for (const auto& [at, pathOrder] : fresh) {
        insertInOrder(paths[at], pathOrder);
    }
}

void PlaceTreeModel::meet(Node* node, quint32 order)
{
    // A node met before its path (or without one, as a made ancestor) stands where its first
    // descendant does, as in a fresh load.
    for (; node != nullptr && node->seenInPass != m_pass; node = node->parent) {
        node->seenInPass = m_pass;
        node->order = order;
    }
}

void PlaceTreeModel::dropUnmet(Node* parent)
{
    auto& children = parent->children;
    // From the last row up, so that the rows above a removed run stay as views know them.
    std::size_t r = children.size();
    while (r > 0) {
        --r;
        if (children[r]->seenInPass == m_pass) {
            dropUnmet(children[r].get());
            continue;
        }
        std::size_t first = r;
        while (first > 0 && children[first - 1]->seenInPass != m_pass) {
            --first;
        }
        beginRemoveRows(indexOf(parent), int(first), int(r));
        for (std::size_t k = first; k <= r; ++k) {
            forget(children[k].get());
        }
        children.erase(children.begin() + std::ptrdiff_t(first),
                       children.begin() + std::ptrdiff_t(r + 1));
        for (std::size_t k = first; k < children.size(); ++k) {
            children[k]->row = int(k);
        }
        endRemoveRows();
        r = first;
    }
}

void PlaceTreeModel::forget(Node* node)
{
    m_byKey.remove(node->fold);
    for (const auto& child : node->children) {
        forget(child.get());
    }
}

PlaceTreeModel::Node* PlaceTreeModel::insertInOrder(const QString& path, quint32 order)
{
    QString key = places::itemKey(path);
    QString fold = foldedKey(key);
    if (Node* found = m_byKey.value(fold, nullptr)) {
        return found; // spelled otherwise earlier in the same paths
    }
    Node* parent = m_root.get();
    if (path.contains(places::kSeparator)) {
        const QString parentPath = places::ParentPath(path).toString();
        parent = m_byKey.value(foldedKey(places::itemKey(parentPath)), nullptr);
        if (parent == nullptr) {
            // No row of its own: made as a fresh load makes it, where its first descendant is.
            parent = insertInOrder(parentPath, order);
        }
    }
    auto node = std::make_unique<Node>();
    node->key = std::move(key);
    node->fold = std::move(fold);
    node->text = nodeText(path);
    node->parent = parent;
    node->inserted = true;
    node->seenInPass = m_pass;
    node->order = order;
    Node* added = node.get();
    auto& siblings = parent->children;
    const auto at = std::upper_bound(
        siblings.begin(), siblings.end(), order,
        [](quint32 value, const std::unique_ptr<Node>& sibling) { return value < sibling->order; });
    const auto row = std::size_t(at - siblings.begin());
    beginInsertRows(indexOf(parent), int(row), int(row));
    siblings.insert(at, std::move(node));
    for (std::size_t k = row; k < siblings.size(); ++k) {
        siblings[k]->row = int(k);
    }
    m_byKey.insert(added->fold, added);
    endInsertRows();
    return added;
}

PlaceTreeModel::Node* PlaceTreeModel::append(Node* parent, QString key, QString fold, QString text)
{
    auto node = std::make_unique<Node>();
    node->key = std::move(key);
    node->fold = std::move(fold);
    node->text = std::move(text);
    node->parent = parent;
    Node* added = node.get();
    m_byKey.insert(added->fold, added);
    m_last = added;
    if (parent == m_root.get()) {
        // A computer: inserted with its branch once the branch is loaded.
        insertPending();
        m_pending = std::move(node);
        return added;
    }
    const int row = int(parent->children.size());
    node->row = row;
    if (!parent->inserted) {
        // Below the computer being loaded: views learn of it with the computer.
        parent->children.push_back(std::move(node));
        return added;
    }
    beginInsertRows(indexOf(parent), row, row);
    parent->children.push_back(std::move(node));
    added->inserted = true;
    endInsertRows();
    return added;
}

QModelIndex PlaceTreeModel::indexOfKey(const QString& key) const
{
    return indexOf(m_byKey.value(places::foldKey(key), nullptr));
}

QString PlaceTreeModel::keyOf(const QModelIndex& index) const
{
    const Node* node = nodeOf(index);
    return node == nullptr ? QString() : node->key;
}

QString PlaceTreeModel::storedPathOf(const QModelIndex& index) const
{
    const Node* node = nodeOf(index);
    if (node == nullptr) {
        return {};
    }
    QStringList parts;
    for (; node != nullptr && node != m_root.get(); node = node->parent) {
        parts.prepend(node->text);
    }
    parts.prepend(places::kRoot.toString());
    return parts.join(places::kSeparator);
}

PlaceTreeModel::Node* PlaceTreeModel::nodeOf(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this) {
        return nullptr;
    }
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex PlaceTreeModel::indexOf(const Node* node) const
{
    if (node == nullptr) {
        return {};
    }
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

QModelIndex PlaceTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) {
        return {};
    }
    if (!parent.isValid()) {
        return row == 0 && m_root ? indexOf(m_root.get()) : QModelIndex();
    }
    const Node* node = nodeOf(parent);
    if (node == nullptr || row >= int(node->children.size())) {
        return {};
    }
    return indexOf(node->children[std::size_t(row)].get());
}

QModelIndex PlaceTreeModel::parent(const QModelIndex& child) const
{
    const Node* node = nodeOf(child);
    return node == nullptr ? QModelIndex() : indexOf(node->parent);
}

int PlaceTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return m_root ? 1 : 0;
    }
    if (parent.column() != 0) {
        return 0;
    }
    const Node* node = nodeOf(parent);
    return node == nullptr ? 0 : int(node->children.size());
}

int PlaceTreeModel::columnCount(const QModelIndex& /*parent*/) const
{
    return 1;
}

QVariant PlaceTreeModel::data(const QModelIndex& index, int role) const
{
    const Node* node = nodeOf(index);
    if (node == nullptr) {
        return {};
    }
    const bool isRoot = node == m_root.get();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return places::shownName(node->text);
    case KeyRole:
        return node->key;
    case ImageKeyRole:
        return isRoot ? kRootImage : IconKey(node->key, u"closed");
    case SelectedImageKeyRole:
        return isRoot ? kRootImage : IconKey(node->key, u"open");
    case Qt::DecorationRole:
        if (!m_icons) {
            return {};
        }
        return isRoot ? m_icons(kRootImage, kRootImage)
                      : m_icons(IconKey(node->key, u"closed"), IconKey(node->key, u"open"));
    default:
        return {};
    }
}

QHash<int, QByteArray> PlaceTreeModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(KeyRole, "key");
    names.insert(ImageKeyRole, "image");
    names.insert(SelectedImageKeyRole, "selectedImage");
    return names;
}

} // namespace kestrom::models
