// The panel label drawn into the indicator image: the wide image of all
// readings, one square tile per reading, and the program icon.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstddef>
#include <string>
#include <vector>

#include "measure/cpu_service.h"
#include "panel/label_segments.h"

// Text size in points for a label of the given height: 40 %, 8 to 14.
int labelPointSize(int panel_height);

// Width of the bars segment for n CPUs, margins included.
int barsWidth(size_t n_cpus);

// The lines a square tile shows for one reading, two at most: the prefix
// without its colon above the value; for memory the amount in use; for the
// network speed the two arrowed amounts. The bars tile has no lines.
std::vector<std::string> tileLines(const LabelSegment& seg);

// The square program icon, drawn at size px; the caller destroys it.
cairo_surface_t* drawProgramIcon(int size);

// Draws label images into image_dir and keeps what must hold from one
// drawing to the next (held widths, image counter, panel height, text
// layouts).
class PanelLabel {
public:
    // What one segment takes, from the last drawing.
    struct SegMeasure {
        int label_w = 0;         // prefix width + 3, or 0 without a prefix
        int value_w = 0;         // width reserved for the value (held)
        int value_actual_w = 0;  // width the value has now
    };

    // The images go into image_dir; the object removes the ones it wrote
    // when it is destroyed.
    explicit PanelLabel(std::string image_dir);
    PanelLabel(const PanelLabel&) = delete;
    PanelLabel& operator=(const PanelLabel&) = delete;
    ~PanelLabel();

    // Draws the segments and writes the image under the alternate of the two
    // names. Returns the icon name to show, or "" when nothing was written;
    // only a written image advances the alternation.
    std::string render(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores);

    // Draws the segments into a new image surface that the caller destroys;
    // nullptr for no segments or a failed surface. Updates the held widths.
    cairo_surface_t* draw(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores);

    // Like render, but when the drawing inputs equal those of the last
    // written image nothing is drawn or written and the last name is
    // returned again.
    std::string renderIfChanged(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores);

    // A square tile of size px for one reading in slot (0-based), written
    // as "Trevanto_<slot+1>_<n>.png" with n counting the slot's images from
    // 1; only the last two are kept. Returns
    // the file's path; when the tile would look as the last one of this slot
    // nothing is written and the last path is returned. "" on failure.
    std::string renderTile(size_t slot, const LabelSegment& seg, const std::vector<CoreUsage>& cores, int size);
    cairo_surface_t* drawTile(const LabelSegment& seg, const std::vector<CoreUsage>& cores, int size);

    // Forgets what was shown, so that the next drawing writes again (after
    // the host came back, or the way of showing changed).
    void forgetShown();

    // The square program icon at size px, written once as
    // "Trevanto_logo_<size>.png"; its path, or "" on failure.
    std::string programIcon(int size);

    // Removes every file this label wrote.
    void removeFiles();

    // Images drawn and images skipped because nothing changed.
    long drawnCount() const { return drawn_; }
    long skippedCount() const { return skipped_; }

    // The image height; found through the display on first use and kept.
    int panelHeight();
    // Fixes the image height instead of asking the display (0 asks again).
    void setPanelHeight(int height);
    // Draws the wide image on a dark translucent backing, for hosts whose
    // own background leaves the colours unreadable.
    void setBacking(bool on);
    // Text size of the last drawing, 0 before it.
    int pointSize() const { return point_size_; }

    const std::vector<SegMeasure>& lastMeasures() const { return measures_; }
    int iconCounter() const { return icon_counter_; }
    const std::string& imageDir() const { return image_dir_; }

private:
    void prepareText(int point_size);
    PangoLayout* layoutFor(size_t slot);
    // The text size of a reading's tile: one per kind of reading and tile
    // size, fitted to the widest text that reading can show.
    struct TileFit {
        std::string key;     // the size and the widest lines fitted
        double px = 0;       // text size
        double squeeze = 1;  // sideways scale
        int ink_y = 0;       // the text's ink from the layout's top, and its height
        int ink_h = 0;
        int arrow_w = 0;  // the drawn arrows' width
    };
    const TileFit& tileFit(const LabelSegment& seg, const std::vector<std::string>& lines, int size);
    cairo_surface_t* drawTileWith(std::vector<PangoLayout*>& layouts, const LabelSegment& seg,
                                  const std::vector<CoreUsage>& cores, int size);
    // The slot's layout holding text, laid out already when the text was
    // one of the slot's last few.
    PangoLayout* layoutWithText(size_t slot, const std::string& text);
    static int measure(PangoLayout* layout, const std::string& text);
    bool writeImage(const std::string& target);
    void imageKey(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores, int height,
                  std::string& key) const;

    struct Tile {
        std::string key;
        std::string path;
        int counter = 0;
        std::vector<PangoLayout*> layouts;  // one per line, owned
    };
    std::vector<PangoLayout*> tile_layouts_;  // for drawTile, one per line
    std::vector<TileFit> fits_;
    TileFit scratch_fit_;
    std::vector<Tile> tiles_;
    std::string key_;    // drawing inputs of the last written image
    std::string shown_;  // its icon name
    std::string scratch_key_;
    std::vector<std::string> written_;  // every file name written here
    long drawn_ = 0;
    long skipped_ = 0;

    std::string image_dir_;
    std::string icon_path_;  // where each image is drawn first

    int panel_height_ = 0;
    bool backing_ = false;
    int point_size_ = 0;

    // Text machinery, made on first use and kept: the layouts are laid out
    // once per text, measured and then drawn as they are.
    cairo_surface_t* scratch_surface_ = nullptr;
    cairo_t* scratch_cr_ = nullptr;
    PangoContext* context_ = nullptr;
    PangoFontDescription* font_desc_ = nullptr;
    std::vector<PangoLayout*> layouts_;  // two per segment: prefix, value
    static constexpr size_t kSpareLayouts = 3;
    std::vector<std::vector<PangoLayout*>> spares_;  // per slot, the last texts' layouts, newest first

    std::vector<int> locked_value_widths_;
    int locked_width_ = 0;
    int locked_seg_count_ = 0;
    int icon_counter_ = 0;

    std::vector<SegMeasure> measures_;
    std::vector<unsigned char> png_;
    bool compress_ = true;  // false where the images live in memory
};
