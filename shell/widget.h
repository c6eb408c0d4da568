// widget.h: the immediate-mode widget toolkit of the menus, the console line
// and the editor panel.
//
// Widgets are plain static records. Each frame their owner draws the visible
// ones in order; drawing stores each widget's hit rectangle in window pixels,
// and the small input functions below test keys and clicks against those
// rectangles. There is no widget tree and no event queue of the toolkit's
// own: the caller keeps the focus index and decides which widget gets a key.
//
// Layout space: one unit is one text line height, y up. The layout cursor is
// the current widget's lower-left corner in units from the window's top-left
// corner (y is 0 at the top edge and negative below it); the pixel scale is
// window pixels per unit (sy negative, because pixel rows grow downward).
#pragma once

struct vren_window;

struct widget_rect {
    int x0, y0, x1, y1;  // window pixels, x right, y down; all -1: hidden
};

struct widget_color {
    float r, g, b, a;
};

struct widget_button {  // also plain labels
    const char *label;
    widget_rect rect;
};

struct widget_option {
    const char *label;
    const char *const *choices;
    int count;
    int value;  // index of the current choice
    widget_rect rect;
};

struct widget_slider {
    const char *label;
    double value, step, min, max;
    widget_rect rect;
    int bar_x0, bar_x1;  // window pixels of the bar's ends, set when drawn
};

struct widget_text_field {
    const char *label;
    int max_length;
    char *buffer;  // max_length + 1 bytes, zero after the terminator
    int caret;     // 0..strlen(buffer)
    int insert;    // 1 insert mode, anything else overwrite
    widget_rect rect;
};

struct widget_cursor {
    float x, y;
};

struct widget_scale {
    float sx, sy;
};

// Theme.
extern const float widget_width;   // 15 units, the standard menu widget width
extern const float widget_border;  // 0.125 units
extern const widget_color widget_list_odd_colors[2];  // {box, text}
extern const widget_color widget_list_even_colors[2];
extern const widget_color widget_normal_colors[2];
extern const widget_color widget_focus_colors[2];
extern const widget_color widget_go_colors[2];
extern const widget_color widget_go_focus_colors[2];
extern const widget_color widget_info_box_color;
extern const widget_color widget_info_text_color;
extern const widget_color widget_ok_colors[2];
extern const widget_color widget_warn_colors[2];

// Input codes of the shell's event handling. They hold the standard codes
// from the start; widget_keys_init looks them up by name once the input
// layer is ready.
extern int app_key_up, app_key_down, app_key_left, app_key_right, app_key_enter,
    app_key_keypad_enter, app_key_esc, app_key_pause, app_key_cursor_left, app_key_cursor_right,
    app_key_page_up, app_key_page_down;
void widget_keys_init();
enum { widget_drag_code = 16 };

// The mouse in window pixels, kept by the main loop.
extern int app_cursor_x, app_cursor_y;

// The view the 4:3 layout is fitted into: half extents of the view at
// distance 1 and the window size in pixels. The frame sets them once the
// projection is known (widget_set_view); the defaults are a 640 x 480 window
// with a 4:3 view.
extern float widget_view_half_width, widget_view_half_height;
extern int widget_window_width, widget_window_height;
void widget_set_view(float half_width, float half_height, int window_width, int window_height);
// For frames without a scene (title view, loading): a viewport over the
// whole window, a projection whose view at distance 1 has the window's
// proportions, the modelview at identity, depth test off; then
// widget_set_view with those extents.
void widget_overlay_projection(int window_width, int window_height);

// The 4:3 layout as numbers: GL origin and unit at depth 1, pixels per unit
// and the margins (units) of the 4:3 box inside the window. Never negative;
// a zero or negative view or window size gives all zeros and returns 0.
struct widget_layout {
    float origin_x, origin_y;  // GL position of the box's top-left corner
    float unit;                // GL units per layout unit
    float pixels;              // window pixels per layout unit
    float left_margin, top_margin;
};
int widget_layout_4x3(int rows, float half_width, float half_height, int window_width,
                      int window_height, widget_layout *out);

// Layout transforms.
void widget_begin_4x3(int rows, float x, float y, widget_cursor *cursor_out, widget_scale *scale_out);
void widget_begin_screen(int rows);
void widget_end();
void widget_cursor_move(widget_cursor *cursor, const widget_scale *scale, float dx, float dy);

// The hit rectangle of a widget of width wd at the cursor: the row from its
// top edge to its baseline, truncated toward zero.
widget_rect widget_rect_at(const widget_cursor *cursor, const widget_scale *scale, float width);
void widget_rect_clear(widget_rect *rect);

// Drawing primitives (at the current GL origin, in layout units).
void widget_draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
void widget_draw_rect_color(const widget_color *color, float x0, float y0, float x1, float y1);
void widget_draw_frame(const widget_color *color, float x0, float y0, float x1, float y1);
void widget_draw_label_box(const char *text, const widget_color *text_color,
                           const widget_color *box_color, float width, float align);
// The width of a label box for a text: max(width, text width), never below 0.
float widget_label_box_width(const char *text, float width);

// Widgets.
void widget_draw_label(widget_button *button, int ignored, const widget_cursor *cursor,
                       const widget_scale *scale, float width, float align,
                       const widget_color *text_color, const widget_color *box_color);
void widget_draw_button(widget_button *button, int focused, const widget_cursor *cursor,
                        const widget_scale *scale, float width, float align);
void widget_draw_button_flagged(widget_button *button, int focused, const widget_cursor *cursor,
                                const widget_scale *scale, float width, float align, int flags);
void widget_draw_option(widget_option *option, int focused, const widget_cursor *cursor,
                        const widget_scale *scale, float width, float align, float split);
void widget_draw_slider(widget_slider *slider, int focused, const widget_cursor *cursor,
                        const widget_scale *scale, float width, float align, float split);
void widget_draw_text_field(widget_text_field *field, int focused, const widget_cursor *cursor,
                            const widget_scale *scale, float width, float align, float split);
void widget_draw_caret(const widget_text_field *field, float r, float g, float b, int position);

// The slider's bar ends in window pixels for a slider drawn at the cursor
// (what widget_draw_slider stores in bar_x0 and bar_x1).
void widget_slider_place(widget_slider *slider, const widget_cursor *cursor, const widget_scale *scale,
                         float width, float split);

// Input.
int widget_mouse_in_rect(const widget_rect *rect);
// list: null-terminated rectangle pointers; the first that holds the mouse,
// else -1.
int widget_hit_test_list(const widget_rect *const *list);
int widget_button_activated(const widget_button *button, int key);
// Returns the index after the step and before wrapping (-1 or count tell
// that it wrapped).
int widget_option_input(widget_option *option, int key);
void widget_slider_input(widget_slider *slider, int key);
void widget_text_input(widget_text_field *field, int key);

// Settings access.
int widget_option_set_by_name(widget_option *option, const char *text);
int widget_slider_set_from_string(widget_slider *slider, const char *text);
int widget_text_set(widget_text_field *field, const char *text);
// The current choice's text ("" when the option has no choices).
const char *widget_option_text(const widget_option *option);
