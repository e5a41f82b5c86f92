// The browser's grid of thumbnails: a list view in icon mode over the entry table's model (the
// same filter, order and selection as the table), each entry drawn as its picture scaled down or
// a generic icon for its kind, with its name under it. The pictures come from the engine's
// thumbnail cache through a lookup the window gives; an entry not decoded yet shows an empty
// frame until the window updates it.
#pragma once

#include <functional>
#include <vector>

#include <QListView>

#include "browse/thumbnail.h"

namespace rpq {

class ThumbnailView : public QListView {
    Q_OBJECT

  public:
    // The largest side of a thumbnail, in pixels.
    static constexpr int kSide = 64;
    // The thumbnail of the entry at a model index, or null while it is not decoded.
    using Lookup = std::function<const Thumbnail*(const QModelIndex& index)>;

    explicit ThumbnailView(QWidget* parent = nullptr);

    void SetLookup(Lookup lookup);
    // The thumbnail drawn for the item at `index`, or null.
    const Thumbnail* ThumbnailAt(const QModelIndex& index) const;
    // The model rows of the items the viewport shows any part of, in order.
    std::vector<int> VisibleRows() const;
    // Where a picture of `size` is drawn in an item at `itemRect`: centred in the square above
    // the name, at its own size, or a whole number of times larger when that still fits.
    static QRect PictureRect(const QRect& itemRect, const QSize& size);

  signals:
    // The items shown changed: the view scrolled or took another size.
    void ViewportChanged();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    Lookup lookup_;
};

}  // namespace rpq
