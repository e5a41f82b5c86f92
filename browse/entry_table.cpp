/*
 * Keeps a list of entry positions (order_) that says which entries show and in what order, over an
 * entries vector the table only points at. Refresh and SetFilter rebuild the list through Apply,
 * which filters in pack order and then calls SortOrder. Sort changes only the order of the rows
 * already shown. The chosen sort column and direction persist, so each later Refresh or SetFilter
 * re-sorts its new rows the same way.
 */
#include "browse/entry_table.h"

#include <algorithm>
#include <functional>

#include "toolkit/pattern.h"

namespace rpq {

namespace {

// The filter counts as a shell pattern when it holds any of '*', '?' or '['; "a*.tga" goes to
// NamePattern, while "Tga" is searched as a substring.
bool IsPattern(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

}  // namespace

void EntryTable::Refresh(const std::vector<BrowseEntry>& entries) {
    entries_ = &entries;
    Apply();
}

void EntryTable::SetFilter(std::string text) {
    // Setting the same text again skips the rebuild.
    if (text == filter_)
        return;
    filter_ = std::move(text);
    Apply();
}

void EntryTable::Sort(EntryColumn column, bool ascending) {
    // sorted_ never goes back to false, so Apply keeps applying this column after every Refresh
    // and SetFilter.
    sorted_ = true;
    column_ = column;
    ascending_ = ascending;
    SortOrder();
}

int EntryTable::RowOf(int entry) const {
    // This is a linear search, costing one pass over the shown rows per call.
    const auto it = std::find(order_.begin(), order_.end(), entry);
    return it == order_.end() ? -1 : static_cast<int>(it - order_.begin());
}

void EntryTable::Apply() {
    order_.clear();
    if (entries_ == nullptr)
        return;
    const std::vector<BrowseEntry>& e = *entries_;
    order_.reserve(e.size());
    if (filter_.empty()) {
        for (size_t i = 0; i < e.size(); ++i)
            order_.push_back(static_cast<int>(i));
    } else if (IsPattern(filter_)) {
        const NamePattern pattern(filter_);
        for (size_t i = 0; i < e.size(); ++i) {
            if (pattern.Matches(e[i].Name))
                order_.push_back(static_cast<int>(i));
        }
    } else {
        // The folded filter is searched in each entry's NameKey, so case is ignored only as far as
        // NameKey holds the same folding.
        const std::string key = FoldCase(filter_);
        for (size_t i = 0; i < e.size(); ++i) {
            if (e[i].NameKey.find(key) != std::string::npos)
                order_.push_back(static_cast<int>(i));
        }
    }
    SortOrder();
}

void EntryTable::SortOrder() {
    // Until Sort is called, rows stay in ascending entry position, the order Apply builds them in.
    if (!sorted_ || entries_ == nullptr)
        return;
    const std::vector<BrowseEntry>& e = *entries_;
    // Turns a function that takes a key from an entry into a comparator of two entry positions by
    // that key.
    auto byNumber = [&e](auto key) {
        return std::function<bool(int, int)>(
            [&e, key](int a, int b) { return key(e[a]) < key(e[b]); });
    };
    std::function<bool(int, int)> less;
    switch (column_) {
        case EntryColumn::Index:
            less = [](int a, int b) { return a < b; };
            break;
        case EntryColumn::Name:
            less = [&e](int a, int b) { return e[a].NameKey < e[b].NameKey; };
            break;
        case EntryColumn::Extension:
            less = [&e](int a, int b) {
                const int c = e[a].ExtensionKey.compare(e[b].ExtensionKey);
                // Entries with the same extension fall back to their name keys.
                return c != 0 ? c < 0 : e[a].NameKey < e[b].NameKey;
            };
            break;
        case EntryColumn::Stored:
            less = byNumber([](const BrowseEntry& x) { return x.StoredSize(); });
            break;
        case EntryColumn::Decoded:
            less = byNumber(
                [](const BrowseEntry& x) { return x.HasData() ? x.DecodedSize() : int64_t(-1); });
            break;
        case EntryColumn::Ratio:
            less = byNumber([](const BrowseEntry& x) { return x.Ratio(); });
            break;
        case EntryColumn::Offset:
            less = byNumber([](const BrowseEntry& x) { return x.Offset(); });
            break;
    }
    // Descending swaps the arguments instead of reversing the result, so stable_sort still keeps
    // pack order among equal keys; reversing an ascending sort would invert them.
    if (ascending_)
        std::stable_sort(order_.begin(), order_.end(), less);
    else
        std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return less(b, a); });
}

}  // namespace rpq
