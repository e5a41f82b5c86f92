/*
 * A read-only plain-text view that draws line numbers in a gutter on its left. The gutter is a
 * child widget that hands its painting and size hint back to the view. The view reserves a left
 * viewport margin as wide as the gutter and widens it when the block count changes. On every
 * updateRequest it scrolls or repaints the gutter, so the numbers stay level with the text.
 */
#include "ui/browser/code_view.h"

#include <algorithm>

#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>

namespace rpq {

namespace {

// The gutter beside the text; the view paints it.
class LineNumberGutter : public QWidget {
  public:
    explicit LineNumberGutter(CodeView& view) : QWidget(&view), view_(view) {
        setObjectName(QStringLiteral("LineNumbers"));
    }
    QSize sizeHint() const override { return {view_.GutterWidth(), 0}; }

  protected:
    void paintEvent(QPaintEvent* event) override { view_.PaintGutter(event); }

  private:
    CodeView& view_;
};

}  // namespace

CodeView::CodeView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    gutter_ = new LineNumberGutter(*this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeView::UpdateGutterWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeView::UpdateGutter);
    UpdateGutterWidth();
}

// One digit per power of ten in the block count, for example 1234 blocks: 1234, 123, 12 gives 4
// digits and a width of 8 plus four advances of '9'. max(1, …) gives an empty document one digit.
int CodeView::GutterWidth() const {
    int digits = 1;
    for (int n = std::max(1, blockCount()); n >= 10; n /= 10)
        ++digits;
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

int CodeView::FirstVisibleLine() const {
    return firstVisibleBlock().blockNumber() + 1;
}

void CodeView::UpdateGutterWidth() {
    setViewportMargins(GutterWidth(), 0, 0, 0);
}

// A nonzero dy means the text scrolled, so the gutter is shifted by the same amount and only its
// uncovered strip repaints; otherwise just the gutter band beside the updated rect repaints. An
// update covering the whole viewport also rechecks the margin.
void CodeView::UpdateGutter(const QRect& rect, int dy) {
    if (dy != 0)
        gutter_->scroll(0, dy);
    else
        gutter_->update(0, rect.y(), gutter_->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        UpdateGutterWidth();
}

void CodeView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    gutter_->setGeometry(area.left(), area.top(), GutterWidth(), area.height());
}

void CodeView::PaintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.setFont(font());
    QTextBlock block = firstVisibleBlock();
    // The block's top edge in viewport coordinates: its document geometry shifted by the scroll
    // offset, rounded to whole pixels.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int width = gutter_->width() - 4;
    // Walks blocks downward from the first visible one until past the damaged rect, numbering only
    // visible blocks that reach into it; the 4 pixels taken off the width keep the digits clear of
    // the text.
    while (block.isValid() && top <= event->rect().bottom()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.drawText(0, top, width, fontMetrics().height(), Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        }
        block = block.next();
        top = bottom;
    }
}

}  // namespace rpq
