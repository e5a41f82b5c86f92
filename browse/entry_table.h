// The table of a browsed pack's entries: which entries show (a filter by substring or shell
// pattern) and in which order (sorted on any column). It sorts and filters plain fields, so that
// a pack of many thousand entries sorts without asking a view for every comparison.
#pragma once

#include <string>
#include <vector>

#include "browse/entry.h"

namespace rpq {

enum class EntryColumn { Index, Name, Extension, Stored, Decoded, Ratio, Offset };
inline constexpr int kEntryColumnCount = 7;

class EntryTable {
  public:
    // Takes the entries anew (after any change to them): the filter and the sort are applied
    // again. The table refers to `entries`, which must outlive it or be given anew.
    void Refresh(const std::vector<BrowseEntry>& entries);

    // Shows only the entries whose name holds `text` (letter case ignored), or matches it as a
    // shell pattern when it holds '*', '?' or '['. Empty shows every entry. UTF-8.
    void SetFilter(std::string text);
    const std::string& Filter() const { return filter_; }

    // Sorts the rows on `column`; equal keys keep the pack's order in both directions. Until a
    // sort is asked for, rows are in the pack's order.
    void Sort(EntryColumn column, bool ascending);

    // The rows shown.
    int RowCount() const { return static_cast<int>(order_.size()); }
    // The entry shown in row `row`, as a position in the entries.
    int EntryAt(int row) const { return order_.at(static_cast<size_t>(row)); }
    // The row of entry `entry`, or -1 when the filter hides it.
    int RowOf(int entry) const;
    // Every row's entry, top to bottom.
    const std::vector<int>& Order() const { return order_; }

  private:
    void Apply();
    void SortOrder();

    const std::vector<BrowseEntry>* entries_ = nullptr;
    std::vector<int> order_;
    std::string filter_;
    bool sorted_ = false;
    EntryColumn column_ = EntryColumn::Index;
    bool ascending_ = true;
};

}  // namespace rpq
