/*
 * Shows one picture in a scroll area, either fitted to the pane or at a zoom the user picks, with
 * a line of facts and the zoom under it. The view owns the picture, the facts text, the scale and
 * the fitting flag. The ImageCanvas inside the scroll area reads the picture and scale back from
 * the view when it paints. SetImage always goes through FitToPane. Zoom keys and Ctrl+wheel,
 * caught by the event filter, go through SetScale, which turns fitting off. Relayout is the common
 * last step: it sizes the canvas to picture times scale and rewrites the facts line.
 */
#include "ui/browser/image_view.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace rpq {

namespace {

// Each zoom step multiplies or divides the scale by this.
constexpr double kZoomStep = 1.25;

}  // namespace

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Area = new QScrollArea;
    Area->setObjectName(QStringLiteral("PreviewImageArea"));
    Area->setAlignment(Qt::AlignCenter);
    // The canvas keeps the size Relayout gives it, so a picture larger than the pane scrolls
    // instead of being squeezed into it.
    Area->setWidgetResizable(false);
    Canvas = new ImageCanvas(*this);
    Canvas->setObjectName(QStringLiteral("PreviewImage"));
    Area->setWidget(Canvas);
    FactsLine = new QLabel;
    FactsLine->setObjectName(QStringLiteral("PreviewImageFacts"));
    FactsLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Area, 1);
    layout->addWidget(FactsLine);
    // Ctrl+wheel over either widget reaches eventFilter before the scroll area can scroll. The
    // viewport's resizes come through the same filter for refitting.
    Area->viewport()->installEventFilter(this);
    Canvas->installEventFilter(this);

    // The keys work anywhere in the window while the picture is shown (an action of a hidden
    // widget does not fire).
    auto shortcut = [this](const QString& text, const QList<QKeySequence>& keys, auto slot) {
        auto* action = new QAction(text, this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    shortcut(tr("Zoom in"),
             {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
             &ImageView::ZoomIn);
    shortcut(tr("Zoom out"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, &ImageView::ZoomOut);
    shortcut(tr("Actual size"), {QKeySequence(Qt::CTRL | Qt::Key_0)}, &ImageView::ActualSize);
}

void ImageView::SetImage(const QImage& image, const QString& facts) {
    image_ = image;
    facts_ = facts;
    // Every new picture, and the empty one from Clear, starts fitted.
    FitToPane();
}

void ImageView::Clear() {
    SetImage({}, {});
}

void ImageView::ZoomIn() {
    SetScale(scale_ * kZoomStep);
}

void ImageView::ZoomOut() {
    SetScale(scale_ / kZoomStep);
}

void ImageView::ActualSize() {
    SetScale(1);
}

void ImageView::FitToPane() {
    fitting_ = true;
    // With the bars off, the fitted picture cannot make bars appear and so shrink the viewport it
    // was just fitted to.
    Area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scale_ = FitScale();
    Relayout();
}

void ImageView::SetScale(double scale) {
    // With no picture, zoom does nothing and the view stays fitting.
    if (image_.isNull())
        return;
    fitting_ = false;
    Area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The point at the middle of the pane stays there.
    const QSize view = Area->viewport()->size();
    // The pane's middle in picture pixels. For example, scroll 100, viewport 400 wide, scale 2
    // gives (100 + 200) / 2 = 150. At a new scale of 2.5 the bar is set to 150 * 2.5 - 200 = 175.
    const double centreX = (Area->horizontalScrollBar()->value() + view.width() / 2.0) / scale_;
    const double centreY = (Area->verticalScrollBar()->value() + view.height() / 2.0) / scale_;
    // Zooming in past the largest scale stays at kMaxScale.
    scale_ = std::clamp(scale, kMinScale, kMaxScale);
    Relayout();
    // The bars are set only after Relayout, so their ranges already cover the new canvas size. A
    // value outside the range is clamped by the scroll bar.
    Area->horizontalScrollBar()->setValue(static_cast<int>(centreX * scale_ - view.width() / 2.0));
    Area->verticalScrollBar()->setValue(static_cast<int>(centreY * scale_ - view.height() / 2.0));
}

double ImageView::FitScale() const {
    if (image_.isNull())
        return 1;
    // This is the viewport's size without scroll bars. The max with 1 keeps the scale above zero
    // when the pane has collapsed.
    const QSize pane = Area->maximumViewportSize();
    // The smaller ratio wins. For example, a 400x300 pane and an 800x400 picture give min(0.5,
    // 0.75) = 0.5.
    const double scale =
        std::min(static_cast<double>(std::max(pane.width(), 1)) / image_.width(),
                 static_cast<double>(std::max(pane.height(), 1)) / image_.height());
    return std::clamp(scale, kMinScale, kMaxScale);
}

void ImageView::Relayout() {
    if (image_.isNull()) {
        Canvas->resize(0, 0);
        FactsLine->clear();
        return;
    }
    // The canvas is at least 1x1. For example, a 10-pixel side at 1/32 rounds to 0 and becomes 1.
    Canvas->resize(std::max(1, static_cast<int>(std::lround(image_.width() * scale_))),
                   std::max(1, static_cast<int>(std::lround(image_.height() * scale_))));
    Canvas->update();
    // A scale of 0.5 gives "50%", shown as "<facts>; 50% (fitted)" while fitting.
    const QString zoom = QStringLiteral("%1%").arg(std::lround(scale_ * 100));
    FactsLine->setText(
        facts_.isEmpty()
            ? zoom
            : QStringLiteral("%1; %2%3").arg(facts_, zoom, fitting_ ? tr(" (fitted)") : QString()));
}

bool ImageView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if ((wheel->modifiers() & Qt::ControlModifier) && !image_.isNull()) {
            const int delta = wheel->angleDelta().y();
            if (delta > 0)
                ZoomIn();
            else if (delta < 0)
                ZoomOut();
            // The wheel event is consumed even when its vertical delta is zero, so Ctrl+wheel
            // never scrolls the picture.
            return true;
        }
    } else if (event->type() == QEvent::Resize && watched == Area->viewport() && fitting_ &&
               !image_.isNull()) {
        scale_ = FitScale();
        Relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void ImageCanvas::paintEvent(QPaintEvent* event) {
    const QImage& image = view_.Image();
    if (image.isNull())
        return;
    QPainter painter(this);
    const QRect area = event->rect();
    if (image.hasAlphaChannel()) {
        const QColor light(0xF0, 0xF0, 0xF0), dark(0xC0, 0xC0, 0xC0);
        // The loops start at the multiple of kSquare at or below the repainted rect, so the
        // squares line up with the canvas origin whatever region is repainted. For example, left
        // 13 starts at 8. The parity of the square's column plus row picks the colour.
        for (int y = area.top() / kSquare * kSquare; y <= area.bottom(); y += kSquare) {
            for (int x = area.left() / kSquare * kSquare; x <= area.right(); x += kSquare)
                painter.fillRect(x, y, kSquare, kSquare,
                                 ((x / kSquare + y / kSquare) % 2) ? dark : light);
        }
    }
    // Enlarged pictures keep their pixels' edges; reduced ones are smoothed.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, view_.Scale() < 1);
    // rect() is the canvas, already sized to picture times scale, so the picture is stretched to
    // it.
    painter.drawImage(rect(), image);
}

}  // namespace rpq
