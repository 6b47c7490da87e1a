/*
 * Maps file names between the bytes a file system holds and the text the program records, and
 * builds and keys the paths of recorded items. recordedName decodes valid UTF-8 as such and any
 * other byte as kNameEscape plus the byte, prefixes real characters of that range with
 * kNameEscape, writes backslashes as '/', and turns names of blanks into visible pictures;
 * fileNameBytes maps a recorded name back to bytes. The key functions lower-case or case-fold text
 * for comparisons, and shownName makes invisible or direction-changing characters visible.
 */
#include "places.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrom::places {

namespace {

// An unprefixed character from here to kLastEscapable is read back by fileNameBytes as the raw
// byte 0x80 to 0xFF.
constexpr char16_t kFirstByteChar = 0xF780; // U+F700 + 0x80, the first byte that is not ASCII
constexpr char16_t kLastEscapable = 0xF7FF;
constexpr char16_t kSpaceSymbol = 0x2420;
// Together with kSpaceSymbol this bounds the pictures of the controls 0x00 to 0x1F plus the space
// symbol; the picture U+2421 that shownName uses for DEL lies outside it.
constexpr char16_t kFirstControlPicture = 0x2400;

// The escape character itself and every byte character count, so a real one in a name is prefixed
// and never mistaken for a raw byte.
bool isEscapable(char16_t c)
{
    return c >= kNameEscape && c <= kLastEscapable;
}

// A character that the blank-name mapping produces: a control picture or the space symbol.
bool isBlankPicture(char16_t c)
{
    return c >= kFirstControlPicture && c <= kSpaceSymbol;
}

// Decodes a file name's bytes: UTF-8 where they are UTF-8, each other byte as U+F700 + byte.
// Real characters of the escapable range are escaped on the way.
QString decodeBytes(std::string_view bytes)
{
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.append(QChar(char16_t(lead)));
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        // A continuation byte or a lead of 0xF8 and above matches no form, leaves length 0 and is
        // taken as a lone byte.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, smallest = 0x10000;
        }
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, values beyond U+10FFFF and surrogates are refused: C0 80 decodes to 0,
        // below 0x80, so C0 and then 80 each become kNameEscape plus the byte.
        if (valid && code >= smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            if (code <= 0xFFFF && isEscapable(char16_t(code))) {
                text.append(QChar(kNameEscape));
            }
            text.append(QStringView(QChar::fromUcs4(code)));
            i += length;
        } else {
            // Only the lead byte is consumed; the bytes after it are examined again as leads.
            text.append(QChar(char16_t(kNameEscape + lead)));
            ++i;
        }
    }
    return text;
}

// The mapping of a name already decoded (escapable characters escaped): separators and the
// blank-only and picture-only cases.
QString finish(QString text)
{
    // fileNameBytes turns each '/' back into a backslash.
    text.replace(u'\\', u'/');
    if (text.isEmpty()) {
        return text;
    }
    // A name of whitespace alone: controls become their pictures (a tab becomes U+2409), a space
    // becomes U+2420, and other whitespace is escaped, so "  " is recorded as two space symbols.
    if (text.trimmed().isEmpty()) {
        QString shown;
        shown.reserve(text.size());
        for (const QChar c : std::as_const(text)) {
            if (c.unicode() < 0x20) {
                shown.append(QChar(char16_t(kFirstControlPicture + c.unicode())));
            } else if (c == u' ') {
                shown.append(QChar(kSpaceSymbol));
            } else {
                shown.append(QChar(kNameEscape));
                shown.append(c);
            }
        }
        return shown;
    }
    // A name made only of pictures would read back as blanks, so each picture is escaped;
    // fileNameBytes then sees escaped non-space text and writes the pictures' own UTF-8.
    bool picturesOnly = true;
    for (const QChar c : std::as_const(text)) {
        picturesOnly = picturesOnly && isBlankPicture(c.unicode());
    }
    if (picturesOnly) {
        QString escaped;
        escaped.reserve(text.size() * 2);
        for (const QChar c : std::as_const(text)) {
            escaped.append(QChar(kNameEscape));
            escaped.append(c);
        }
        return escaped;
    }
    return text;
}

} // namespace

QStringView ParentPath(QStringView path)
{
    return path.left(path.lastIndexOf(kSeparator));
}

QStringView LeafName(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(kSeparator);
    // A path without a separator is its own leaf.
    return slash < 0 ? path : path.mid(slash + 1);
}

QString nodePath(QStringView node)
{
    return join(kRoot, node);
}

QString drivePath(QStringView node, QStringView drive)
{
    return join(nodePath(node), drive);
}

// One separator is always put between the two, even when either part is empty.
QString join(QStringView parent, QStringView leaf)
{
    QString path;
    path.reserve(parent.size() + 1 + leaf.size());
    path.append(parent);
    path.append(kSeparator);
    path.append(leaf);
    return path;
}

QString itemKey(QStringView path)
{
    return path.toString().toLower();
}

QString itemKey(QString&& path)
{
    return std::move(path).toLower();
}

QString foldKey(QStringView text)
{
    QString key;
    foldKeyInto(text, key);
    return key;
}

// Only A to Z are folded on the fast path; the first character of 0x80 or above discards that work
// and folds the whole text through Qt instead, which may change the key's length.
void foldKeyInto(QStringView text, QString& key)
{
    key.resize(text.size());
    QChar* out = key.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            // Simple case folding alone leaves "İ" (U+0130) as it is, while its lower-case form
            // is "i" + U+0307: folding the lower-case form makes both give one key.
            key = text.toString().toLower().toCaseFolded();
            return;
        }
        *out++ = QChar(u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u);
    }
}

QString recordedName(std::string_view bytes)
{
    // Valid UTF-8 goes through the text overload so that escapable characters are prefixed;
    // anything else is decoded byte by byte.
    if (QUtf8StringView(bytes.data(), qsizetype(bytes.size())).isValidUtf8()) {
        return recordedName(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
    }
    return finish(decodeBytes(bytes));
}

QString recordedName(QStringView name)
{
    bool needsEscape = false;
    for (const QChar c : name) {
        needsEscape = needsEscape || isEscapable(c.unicode());
    }
    // Without an escapable character no copy with prefixes is needed.
    if (!needsEscape) {
        return finish(name.toString());
    }
    QString escaped;
    escaped.reserve(name.size() + 4);
    for (const QChar c : name) {
        if (isEscapable(c.unicode())) {
            escaped.append(QChar(kNameEscape));
        }
        escaped.append(c);
    }
    return finish(std::move(escaped));
}

QByteArray fileNameBytes(QStringView recorded)
{
    // A name of blanks was recorded as pictures (unescaped) and escaped blanks of other kinds;
    // any other recorded name holds an unescaped character that is neither.
    bool blankName = false;
    bool otherText = false;
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        const QChar c = recorded[i];
        // An escaped character counts as other text unless it is whitespace, the only escaped kind
        // a blank name holds; a lone escape at the end counts as other text.
        if (c.unicode() == kNameEscape && i + 1 < recorded.size()) {
            otherText = otherText || !recorded[++i].isSpace();
        } else if (isBlankPicture(c.unicode())) {
            blankName = true;
        } else {
            otherText = true;
        }
    }
    // A blank name needs at least one picture and nothing else, so "␉␠" gives the bytes tab and
    // space.
    blankName = blankName && !otherText;

    QByteArray bytes;
    bytes.reserve(recorded.size());
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        const char16_t c = recorded[i].unicode();
        if (c == kNameEscape && i + 1 < recorded.size()) {
            ++i;
            bytes.append(recorded.sliced(i, 1).toUtf8());
        } else if (c >= kFirstByteChar && c <= kLastEscapable) {
            // Subtracting kNameEscape gives back the byte 0x80 to 0xFF.
            bytes.append(char(c - kNameEscape));
        } else if (c == u'/') {
            bytes.append('\\');
        } else if (blankName) {
            // In a blank name every character that reaches here is a picture.
            bytes.append(c == kSpaceSymbol ? ' ' : char(c - kFirstControlPicture));
        } else if (QChar::isHighSurrogate(c) && i + 1 < recorded.size()
                   && recorded[i + 1].isLowSurrogate()) {
            // A character beyond the 16-bit range is one pair: converted whole.
            bytes.append(recorded.sliced(i, 2).toUtf8());
            ++i;
        } else {
            bytes.append(recorded.sliced(i, 1).toUtf8());
        }
    }
    return bytes;
}

QString shownName(QStringView text)
{
    const auto hidden = [](char16_t c) {
        // C0 controls, DEL and C1 controls, line and paragraph separators, and bidirectional
        // marks, embeddings, overrides and isolates.
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C
               || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
               || (c >= 0x2066 && c <= 0x2069);
    };
    // Most names hold none of them and come back as they are.
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return hidden(c.unicode()); })) {
        return text.toString();
    }
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!hidden(code)) {
            shown.append(c);
        } else if (code < 0x20) {
            shown.append(QChar(char16_t(kFirstControlPicture + code)));
        } else if (code == 0x7F) {
            shown.append(QChar(char16_t(0x2421)));
        } else {
            // Four upper-case hex digits, zero-padded: U+0085 shows as "<U+0085>" and U+200E as
            // "<U+200E>".
            shown.append(u"<U+%1>"_s.arg(QString::number(code, 16).toUpper(), 4, QChar(u'0')));
        }
    }
    return shown;
}

QString recordedNodeName(QStringView hostName)
{
    // A host name of blanks alone gives a null QString rather than a name of pictures.
    const QStringView name = hostName.trimmed();
    return name.isEmpty() ? QString() : recordedName(name);
}

} // namespace kestrom::places
