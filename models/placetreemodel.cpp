#include "placetreemodel.h"

#include "placekeys.h"
#include "places.h"

using namespace Qt::StringLiterals;

namespace kestrom::models {

namespace {

const QString kRootImage = u"masterroot"_s;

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
    m_byKey.insert(places::foldKey(m_root->key), m_root.get());
    endInsertRows();
    return indexOf(m_root.get());
}

QModelIndex PlaceTreeModel::appendPath(const QString& path)
{
    if (!m_root) {
        return {};
    }
    return indexOf(ensurePath(path));
}

PlaceTreeModel::Node* PlaceTreeModel::ensurePath(const QString& path)
{
    const QString key = places::itemKey(path);
    if (Node* found = m_byKey.value(places::foldKey(key), nullptr)) {
        return found;
    }
    if (!path.contains(places::kSeparator)) {
        // A path outside the root (no parent at all): it hangs under the root as it is.
        return append(m_root.get(), key, path);
    }
    const QString parentPath = places::ParentPath(path).toString();
    Node* parent = m_byKey.value(places::foldKey(places::itemKey(parentPath)), nullptr);
    if (parent == nullptr) {
        // The parent's own row is missing: make it (and whatever is missing above it) from the
        // path, so that the branch stays reachable.
        parent = ensurePath(parentPath);
    }
    return append(parent, key, places::LeafName(path).toString());
}

PlaceTreeModel::Node* PlaceTreeModel::append(Node* parent, const QString& key, const QString& text)
{
    const int row = int(parent->children.size());
    beginInsertRows(indexOf(parent), row, row);
    auto node = std::make_unique<Node>();
    node->key = key;
    node->text = text;
    node->parent = parent;
    node->row = row;
    Node* added = node.get();
    parent->children.push_back(std::move(node));
    m_byKey.insert(places::foldKey(key), added);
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
        return node->text;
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
