#pragma once

// The text operations String and WString share, written once for bytes and
// for 16-bit units. Positions never fail: out-of-range arguments clamp.

#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::TextOperations
{
    template <class S>
    int Find(const S& text, const S& other)
    {
        size_t position = text.find(other);
        return position == S::npos ? -1 : static_cast<int>(position);
    }

    template <class S>
    S Left(const S& text, int n)
    {
        if (n <= 0) return S();
        return text.substr(0, static_cast<size_t>(n));
    }

    template <class S>
    S Right(const S& text, int n)
    {
        if (n <= 0) return S();
        if (static_cast<size_t>(n) >= text.size()) return text;
        return text.substr(text.size() - static_cast<size_t>(n));
    }

    template <class S>
    S Mid(const S& text, int start, int count)
    {
        // Widened so that a negative start cannot overflow the count; a
        // negative start lengthens the count by its magnitude.
        long long first = start, length = count;
        if (first < 0)
        {
            length -= first;
            first = 0;
        }
        if (length <= 0 || first >= static_cast<long long>(text.size())) return S();
        return text.substr(static_cast<size_t>(first), static_cast<size_t>(length));
    }

    // Non-overlapping, left to right; inserted text is never searched again.
    template <class S>
    S Replace(const S& text, const S& search, const S& replacement)
    {
        if (search.empty() || search == replacement) return text;
        S result;
        result.reserve(text.size());
        size_t scan = 0;
        for (size_t hit = text.find(search); hit != S::npos; hit = text.find(search, scan))
        {
            result.append(text, scan, hit - scan).append(replacement);
            scan = hit + search.size();
        }
        result.append(text, scan, S::npos);
        return result;
    }

    // Calls piece(view) for each piece of the text, in order; the views
    // last until the call returns. An empty separator splits at single
    // spaces after tabs became spaces and runs of spaces were folded into one.
    template <class C, class F>
    void SplitEach(std::basic_string_view<C> text, std::basic_string_view<C> separator, F&& piece)
    {
        using S = std::basic_string<C>;
        using View = std::basic_string_view<C>;
        S folded;
        View whole = text;
        const S space(1, C(' '));
        const View sep = separator.empty() ? View(space) : View(separator);
        if (separator.empty())
        {
            folded.assign(text);
            for (C& c : folded)
                if (c == C('\t')) c = C(' ');
            const S two(2, C(' '));
            while (folded.size() >= 2 && folded.find(two) != S::npos) folded = Replace(folded, two, space);
            whole = folded;
        }

        size_t rest = 0;
        for (;;)
        {
            size_t hit = whole.find(sep, rest);
            if (hit == View::npos)
            {
                if (rest < whole.size()) piece(whole.substr(rest));
                break;
            }
            if (hit == rest)
            {
                piece(View());
                // Measured against the whole text, not the rest: this is what
                // makes ",a" give a single empty piece.
                if (sep.size() + 1 >= whole.size()) break;
                rest += sep.size();
                continue;
            }
            piece(whole.substr(rest, hit - rest));
            rest = hit + sep.size();
        }
    }

    template <class S>
    std::vector<S> Split(const S& text, const S& separator)
    {
        std::vector<S> pieces;
        using View = std::basic_string_view<typename S::value_type>;
        SplitEach(View(text), View(separator), [&](View p) { pieces.emplace_back(p); });
        return pieces;
    }

    template <class S>
    bool StartsWith(const S& text, const S& other)
    {
        return other.size() <= text.size() && text.compare(0, other.size(), other) == 0;
    }
}
