#pragma once

// The text operations String and WString share, written once for bytes and
// for 16-bit units. Positions never fail: out-of-range arguments clamp.

#include <string>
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

    // An empty separator splits at single spaces after tabs became spaces
    // and runs of spaces were folded into one.
    template <class S>
    std::vector<S> Split(const S& text, const S& separator)
    {
        using C = typename S::value_type;
        S whole = text;
        const S sep = separator.empty() ? S(1, C(' ')) : separator;
        if (separator.empty())
        {
            for (C& c : whole)
                if (c == C('\t')) c = C(' ');
            const S two(2, C(' ')), one(1, C(' '));
            while (whole.size() >= 2 && whole.find(two) != S::npos) whole = Replace(whole, two, one);
        }

        std::vector<S> pieces;
        size_t rest = 0;
        for (;;)
        {
            size_t hit = whole.find(sep, rest);
            if (hit == S::npos)
            {
                if (rest < whole.size()) pieces.push_back(whole.substr(rest));
                break;
            }
            if (hit == rest)
            {
                pieces.emplace_back();
                // Measured against the whole text, not the rest: this is what
                // makes ",a" give a single empty piece.
                if (sep.size() + 1 >= whole.size()) break;
                rest += sep.size();
                continue;
            }
            pieces.push_back(whole.substr(rest, hit - rest));
            rest = hit + sep.size();
        }
        return pieces;
    }

    template <class S>
    bool StartsWith(const S& text, const S& other)
    {
        return other.size() <= text.size() && text.compare(0, other.size(), other) == 0;
    }
}
