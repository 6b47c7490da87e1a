#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrom::monitor {

// The names of the subdirectories still to be walked, in one buffer for a branch used as a
// stack: a directory's subdirectory names go on top when it is listed and are dropped when it is
// done, and its subdirectories' own names go on top of them meanwhile.
class NameStack
{
public:
    void push(std::string_view name)
    {
        m_offsets.push_back(m_text.size());
        m_text.append(name);
        m_text.push_back('\0');
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_offsets.size(); }
    // Valid until the next push.
    [[nodiscard]] const char* at(std::size_t i) const noexcept
    {
        return m_text.c_str() + m_offsets[i];
    }
    [[nodiscard]] std::string_view view(std::size_t i) const noexcept
    {
        const std::size_t end = i + 1 < m_offsets.size() ? m_offsets[i + 1] : m_text.size();
        return {m_text.data() + m_offsets[i], end - m_offsets[i] - 1};
    }
    void truncate(std::size_t count)
    {
        if (count < m_offsets.size()) {
            m_text.resize(m_offsets[count]);
            m_offsets.resize(count);
        }
    }
    void clear()
    {
        m_text.clear();
        m_offsets.clear();
    }

private:
    std::string m_text;
    std::vector<std::size_t> m_offsets;
};

} // namespace kestrom::monitor
