/*
 * Draws a grid of entries as a list view in icon mode, with a delegate that paints each item as a
 * picture or a kind icon and the name under it. The delegate gets an item's thumbnail from the
 * view through ThumbnailAt, which runs the lookup set by SetLookup. Until a lookup is set, or
 * while it returns null, items show a dashed outline. PictureSquare fixes where the picture goes
 * inside an item, and both the delegate and PictureRect place pictures there. VisibleRows and
 * ViewportChanged, emitted after each scroll or resize, tell a caller which rows are on screen.
 */
#include "ui/browser/thumbnail_view.h"

#include <algorithm>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>

namespace rpq {

namespace {

// Also the gap above the square, so a picture starts 4 px below its item's top; sizeHint,
// PictureSquare and the name's rectangle all count on this value.
constexpr int kMargin = 4;  // around the picture square and below the name

// The square the picture or icon takes at the top of an item.
QRect PictureSquare(const QRect& item) {
    // The square is centred horizontally: in an item 104 px wide (kSide + 40, as sizeHint gives)
    // it starts 20 px in and 4 px down.
    const int side = ThumbnailView::kSide;
    return QRect(item.left() + (item.width() - side) / 2, item.top() + kMargin, side, side);
}

// Empty and Failed get fixed labels whatever the name. Every other kind shows its extension in
// upper case, so "tree.tga" gives "TGA". A name with no dot, ending in a dot, or with an extension
// over four characters ("notes.backup") falls back to a word for the kind: Sound and Text have
// their own, every other kind gets "data".
QString KindLabel(ThumbnailKind kind, const QString& name) {
    switch (kind) {
        case ThumbnailKind::Empty:
            return ThumbnailView::tr("empty");
        case ThumbnailKind::Failed:
            return QStringLiteral("!");
        default:
            break;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot >= 0 ? name.mid(dot + 1).toUpper() : QString();
    if (extension.isEmpty() || extension.size() > 4)
        extension = kind == ThumbnailKind::Sound  ? ThumbnailView::tr("sound")
                    : kind == ThumbnailKind::Text ? ThumbnailView::tr("text")
                                                  : ThumbnailView::tr("data");
    return extension;
}

// Each kind named here has its own band colour; every other kind, Image included, shares the
// default one.
QColor KindColour(ThumbnailKind kind) {
    switch (kind) {
        case ThumbnailKind::Text:
            return QColor(0x3b, 0x6e, 0xb4);
        case ThumbnailKind::Sound:
            return QColor(0x2e, 0x8b, 0x57);
        case ThumbnailKind::Failed:
            return QColor(0xc0, 0x30, 0x30);
        case ThumbnailKind::Empty:
            return QColor(0xa0, 0xa0, 0xa0);
        default:
            return QColor(0x70, 0x70, 0x78);
    }
}

// A sheet of paper with a folded corner, a band in the colour of the kind and the entry's
// extension on it; only the sheet's outline while the entry is not decoded yet.
void DrawKindIcon(QPainter& painter, const QRect& square, const Thumbnail* thumbnail,
                  const QString& name, const QPalette& palette) {
    // For the 64 px square the sheet is 48 px wide and 60 px high, with 8 px on either side and 2
    // px from the top; the fold cuts 12 px, a quarter of the width, off the top right corner.
    const int w = square.width() * 3 / 4, h = square.height() - 4;
    const QRect sheet(square.left() + (square.width() - w) / 2, square.top() + 2, w, h);
    const int fold = w / 4;
    QPolygon outline;
    outline << sheet.topLeft() << QPoint(sheet.right() - fold, sheet.top())
            << QPoint(sheet.right(), sheet.top() + fold) << sheet.bottomRight()
            << sheet.bottomLeft();
    // save and restore keep the antialiasing, pen, brush and font set here away from the rest of
    // the delegate's painting; the early return restores too.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (thumbnail == nullptr) {
        painter.setPen(QPen(palette.color(QPalette::Mid), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(outline);
        painter.restore();
        return;
    }
    painter.setPen(palette.color(QPalette::Mid));
    painter.setBrush(palette.color(QPalette::Base));
    painter.drawPolygon(outline);
    // An 18 px band centred on the sheet's middle height, starting one pixel right of the
    // outline's left edge.
    const QRect band(sheet.left() + 1, sheet.top() + h / 2 - 9, w - 1, 18);
    painter.fillRect(band, KindColour(thumbnail->Kind));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(band, Qt::AlignCenter, KindLabel(thumbnail->Kind, name));
    painter.restore();
}

class ThumbnailDelegate final : public QStyledItemDelegate {
  public:
    explicit ThumbnailDelegate(ThumbnailView* view) : QStyledItemDelegate(view), view_(view) {}

    // Every item has this size, which setUniformItemSizes lets the view take from one item. It is
    // 104 px wide and, with a 16 px font, 64 + 8 + 16 + 4 = 92 px high: the square with the margin
    // above and below it, the name line, then a margin.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(ThumbnailView::kSide + 40,
                     ThumbnailView::kSide + 2 * kMargin + option.fontMetrics.height() + kMargin);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The style gets a copy with no text and no icon, so the panel it draws is only the
        // background, selection and hover state; the name is drawn further down, elided to fit.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString name = opt.text;
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        // The whole item is the selection's, not only its text.
        opt.showDecorationSelected = true;
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
        if (opt.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(opt);
            focus.rect = option.rect.adjusted(1, 1, -1, -1);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, opt.widget);
        }

        const QRect square = PictureSquare(option.rect);
        // Only an Image thumbnail with a nonzero width is drawn as a picture; a null thumbnail,
        // another kind or an empty image goes to DrawKindIcon.
        const Thumbnail* thumbnail = view_->ThumbnailAt(index);
        if (thumbnail != nullptr && thumbnail->Kind == ThumbnailKind::Image &&
            thumbnail->Image.Width > 0) {
            const RgbaImage& image = thumbnail->Image;
            // This QImage wraps the thumbnail's pixels without copying them, four bytes per pixel,
            // so it is used only until paint returns.
            const QImage picture(image.Pixels.data(), image.Width, image.Height, image.Width * 4,
                                 QImage::Format_RGBA8888);
            const QRect target = ThumbnailView::PictureRect(option.rect, picture.size());
            // Format_RGBA8888 always reports an alpha channel, so the checkerboard goes under
            // every picture.
            if (picture.hasAlphaChannel()) {
                // A checkerboard behind transparency, as the preview has.
                const int cell = 8;
                // Cells are 8 px, counted from the target's top left; a cell whose column plus row
                // index is odd takes the first colour. Edge cells are clipped to the target, so a
                // 20 px wide target has cells of 8, 8 and 4 px.
                for (int y = target.top(); y <= target.bottom(); y += cell)
                    for (int x = target.left(); x <= target.right(); x += cell)
                        painter->fillRect(
                            QRect(x, y, cell, cell).intersected(target),
                            ((x - target.left()) / cell + (y - target.top()) / cell) % 2
                                ? QColor(0xcc, 0xcc, 0xcc)
                                : QColor(0xff, 0xff, 0xff));
            }
            painter->drawImage(target, picture);
        } else {
            DrawKindIcon(*painter, square, thumbnail, name, opt.palette);
        }

        // For an item at top 0 the square covers rows 4 to 67, so the name line starts at row 72,
        // 2 px in from each side.
        const QRect text(option.rect.left() + 2, square.bottom() + 1 + kMargin,
                         option.rect.width() - 4, opt.fontMetrics.height());
        painter->save();
        painter->setPen(opt.palette.color(
            opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        // ElideMiddle keeps both ends of a long name, so its extension stays readable.
        painter->drawText(text, Qt::AlignHCenter | Qt::AlignTop,
                          opt.fontMetrics.elidedText(name, Qt::ElideMiddle, text.width()));
        painter->restore();
    }

  private:
    // The view that owns this delegate, asked for each item's thumbnail while painting.
    ThumbnailView* view_;
};

}  // namespace

// Static movement and wrapping left-to-right flow with uniform sizes keep the items in reading
// order, which the binary search in VisibleRows depends on. The delegate is parented to this view.
ThumbnailView::ThumbnailView(QWidget* parent) : QListView(parent) {
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSpacing(2);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setItemDelegate(new ThumbnailDelegate(this));
}

void ThumbnailView::SetLookup(Lookup lookup) {
    lookup_ = std::move(lookup);
}

const Thumbnail* ThumbnailView::ThumbnailAt(const QModelIndex& index) const {
    // Null without a lookup or for an invalid index, so paint never calls an empty std::function.
    return lookup_ && index.isValid() ? lookup_(index) : nullptr;
}

std::vector<int> ThumbnailView::VisibleRows() const {
    std::vector<int> rows;
    if (model() == nullptr)
        return rows;
    const int count = model()->rowCount(rootIndex());
    const QRect area = viewport()->rect();
    auto rectOf = [&](int row) {
        return visualRect(model()->index(row, modelColumn(), rootIndex()));
    };
    // The items run left to right, then top to bottom: the first one shown is the first whose
    // bottom lies within or below the viewport's top.
    int low = 0, high = count;
    // A lower-bound search for the first row whose bottom is at or below the viewport's top, in
    // about log2(count) calls to visualRect. With no rows, low stays 0 and nothing is returned.
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (rectOf(middle).bottom() < area.top())
            low = middle + 1;
        else
            high = middle;
    }
    // From there rows are taken until one starts below the viewport; intersects skips any in
    // between that lie wholly outside it.
    for (int row = low; row < count; ++row) {
        const QRect rect = rectOf(row);
        if (rect.top() > area.bottom())
            break;
        if (rect.intersects(area))
            rows.push_back(row);
    }
    return rows;
}

QRect ThumbnailView::PictureRect(const QRect& itemRect, const QSize& size) {
    const QRect square = PictureSquare(itemRect);
    // A small picture is shown a whole number of times larger, its pixels kept square.
    const int largest = std::max(1, std::max(size.width(), size.height()));
    // A 20 × 10 picture gives factor 64 / 20 = 3, is shown at 60 × 30, and sits 2 px in and 17 px
    // down in the square. At 64 px or more the factor stays 1. An empty size gives 0 × 0 at the
    // square's centre.
    const int factor = std::max(1, kSide / largest);
    const QSize shown = size * factor;
    return QRect(square.left() + (square.width() - shown.width()) / 2,
                 square.top() + (square.height() - shown.height()) / 2, shown.width(),
                 shown.height());
}

// Emitted after the base class has handled the resize, so a listener calling VisibleRows sees the
// new size.
void ThumbnailView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    emit ViewportChanged();
}

// Emitted after the base class has moved the contents, so VisibleRows already reflects the new
// scroll position.
void ThumbnailView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    emit ViewportChanged();
}

}  // namespace rpq
