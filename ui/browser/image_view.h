// The picture of the preview pane: fitted to the pane until the user zooms (Ctrl+wheel, Ctrl++,
// Ctrl+-, Ctrl+0 for one screen pixel a pixel), drawn over a checkerboard that shows through its
// transparent parts, enlarged with hard pixel edges and reduced smoothly, with a line of the
// picture's facts and the zoom under it.
#pragma once

#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

namespace rpq {

class ImageCanvas;

class ImageView : public QWidget {
    Q_OBJECT

  public:
    explicit ImageView(QWidget* parent = nullptr);

    // Shows `image` fitted to the pane, with `facts` in the line under it.
    void SetImage(const QImage& image, const QString& facts);
    void Clear();

    // Screen pixels a picture pixel; whether the picture follows the pane's size.
    double Scale() const { return scale_; }
    bool Fitting() const { return fitting_; }
    const QImage& Image() const { return image_; }

    void ZoomIn();
    void ZoomOut();
    void ActualSize();  // one screen pixel a picture pixel
    void FitToPane();

    // The smallest and largest zoom.
    static constexpr double kMinScale = 1.0 / 32;
    static constexpr double kMaxScale = 256;

    QScrollArea* Area = nullptr;
    ImageCanvas* Canvas = nullptr;
    QLabel* FactsLine = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void SetScale(double scale);
    double FitScale() const;
    void Relayout();

    QImage image_;
    QString facts_;
    double scale_ = 1;
    bool fitting_ = true;
};

// Paints the picture at its view's scale over a checkerboard.
class ImageCanvas : public QWidget {
    Q_OBJECT

  public:
    explicit ImageCanvas(const ImageView& view) : view_(view) {}

    // The side of a checkerboard square.
    static constexpr int kSquare = 8;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const ImageView& view_;
};

}  // namespace rpq
