// The launcher's document engine: documents written in RML, styled by RCSS sheets, held as a
// tree of elements in a context that takes input and renders through the host's interfaces.
// Everything runs on the thread that owns the context; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Rml {

using String = std::string;

class Context;
class Element;
class ElementDocument;
class ElementText;
class Event;
class EventListener;
class FileInterface;
class RenderInterface;
class SystemInterface;
class TextInputContext;
class TextInputHandler;
struct ElementStyleState;
struct ElementLayoutState;
namespace detail {
struct DocumentStyle;
}

/// Elements are shared so that an event dispatch keeps the elements it walks alive while its
/// handlers rebuild the tree; make them with std::make_shared or a document's CreateElement.
using ElementPtr = std::shared_ptr<Element>;
using ElementList = std::vector<Element*>;
using FileHandle = std::uintptr_t;

struct Vector2f {
    float x = 0.0f;
    float y = 0.0f;
};
struct Vector2i {
    int x = 0;
    int y = 0;
};

/// Pixel rectangle; valid when right >= left and bottom >= top.
struct Rectanglei {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

/// A 4x4 matrix stored column by column.
struct Matrix4f {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

/// Colour bytes with red, green and blue already multiplied by alpha.
struct ColourbPremultiplied {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

/// The vertex every render interface draws: position in pixels, premultiplied colour, texture
/// coordinate.
struct Vertex {
    Vector2f position;
    ColourbPremultiplied colour;
    Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20);

using CompiledGeometryHandle = std::uintptr_t;
using TextureHandle = std::uintptr_t;
using LayerHandle = std::uintptr_t;
using CompiledFilterHandle = std::uintptr_t;
using CompiledShaderHandle = std::uintptr_t;

enum class ClipMaskOperation : std::uint8_t { set = 0, set_inverse = 1, intersect = 2 };
enum class BlendMode : std::uint8_t { blend = 0, replace = 1 };

namespace Log {
/// The numbers are the ones the UI log file writes before each message.
enum Type : int { LT_ALWAYS = 0, LT_ERROR = 1, LT_ASSERT = 2, LT_WARNING = 3, LT_INFO = 4, LT_DEBUG = 5 };
}  // namespace Log

/// A value of an event parameter or attribute; reading converts between numbers and text.
class Variant {
public:
    enum class Type : std::uint8_t { none, boolean, integer, number, string };
    Variant() = default;
    Variant(bool value) : m_type(Type::boolean), m_integer(value ? 1 : 0) {}
    Variant(int value) : m_type(Type::integer), m_integer(value) {}
    Variant(float value) : m_type(Type::number), m_number(value) {}
    Variant(double value) : m_type(Type::number), m_number(value) {}
    Variant(const char* value) : m_type(Type::string), m_string(value) {}
    Variant(String value) : m_type(Type::string), m_string(std::move(value)) {}

    Type GetType() const { return m_type; }
    /// Defined for bool, int, float, double and String; text that is not a number reads as the default.
    template <typename T>
    T Get(const T& default_value) const;

    bool operator==(const Variant& other) const;

private:
    Type m_type = Type::none;
    std::int64_t m_integer = 0;
    double m_number = 0.0;
    String m_string;
};

/// A small name-to-value table (event parameters); names are unique, order is insertion order.
class Dictionary {
public:
    Dictionary() = default;
    Dictionary(std::initializer_list<std::pair<const String, Variant>> entries);
    void Set(const String& name, Variant value);
    const Variant* Get(const String& name) const;
    bool Remove(const String& name);
    std::size_t Size() const { return m_entries.size(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

private:
    std::vector<std::pair<String, Variant>> m_entries;
};

namespace Input {
/// Key identifiers; the Windows virtual-key translation of the system interface maps onto them.
enum KeyIdentifier : unsigned char {
    KI_UNKNOWN = 0,
    KI_SPACE,
    KI_0, KI_1, KI_2, KI_3, KI_4, KI_5, KI_6, KI_7, KI_8, KI_9,
    KI_A, KI_B, KI_C, KI_D, KI_E, KI_F, KI_G, KI_H, KI_I, KI_J, KI_K, KI_L, KI_M,
    KI_N, KI_O, KI_P, KI_Q, KI_R, KI_S, KI_T, KI_U, KI_V, KI_W, KI_X, KI_Y, KI_Z,
    KI_OEM_1, KI_OEM_PLUS, KI_OEM_COMMA, KI_OEM_MINUS, KI_OEM_PERIOD, KI_OEM_2, KI_OEM_3,
    KI_OEM_4, KI_OEM_5, KI_OEM_6, KI_OEM_7, KI_OEM_8, KI_OEM_102,
    KI_NUMPAD0, KI_NUMPAD1, KI_NUMPAD2, KI_NUMPAD3, KI_NUMPAD4,
    KI_NUMPAD5, KI_NUMPAD6, KI_NUMPAD7, KI_NUMPAD8, KI_NUMPAD9,
    KI_MULTIPLY, KI_ADD, KI_SEPARATOR, KI_SUBTRACT, KI_DECIMAL, KI_DIVIDE,
    KI_OEM_NEC_EQUAL,
    KI_BACK, KI_TAB, KI_CLEAR, KI_RETURN, KI_PAUSE, KI_CAPITAL,
    KI_KANA, KI_JUNJA, KI_FINAL, KI_HANJA,
    KI_ESCAPE, KI_CONVERT, KI_NONCONVERT, KI_ACCEPT, KI_MODECHANGE,
    KI_PRIOR, KI_NEXT, KI_END, KI_HOME, KI_LEFT, KI_UP, KI_RIGHT, KI_DOWN,
    KI_SELECT, KI_PRINT, KI_EXECUTE, KI_SNAPSHOT, KI_INSERT, KI_DELETE, KI_HELP,
    KI_LWIN, KI_RWIN, KI_APPS, KI_SLEEP,
    KI_F1, KI_F2, KI_F3, KI_F4, KI_F5, KI_F6, KI_F7, KI_F8, KI_F9, KI_F10, KI_F11, KI_F12,
    KI_F13, KI_F14, KI_F15, KI_F16, KI_F17, KI_F18, KI_F19, KI_F20, KI_F21, KI_F22, KI_F23, KI_F24,
    KI_NUMLOCK, KI_SCROLL,
    KI_OEM_FJ_MASSHOU, KI_OEM_FJ_TOUROKU, KI_OEM_FJ_LOYA, KI_OEM_FJ_ROYA,
    KI_LSHIFT, KI_RSHIFT, KI_LCONTROL, KI_RCONTROL, KI_LMENU, KI_RMENU,
    KI_BROWSER_BACK, KI_BROWSER_FORWARD, KI_BROWSER_REFRESH, KI_BROWSER_STOP, KI_BROWSER_SEARCH,
    KI_BROWSER_FAVORITES, KI_BROWSER_HOME, KI_VOLUME_MUTE, KI_VOLUME_DOWN, KI_VOLUME_UP,
    KI_MEDIA_NEXT_TRACK, KI_MEDIA_PREV_TRACK, KI_MEDIA_STOP, KI_MEDIA_PLAY_PAUSE,
    KI_LAUNCH_MAIL, KI_LAUNCH_MEDIA_SELECT, KI_LAUNCH_APP1, KI_LAUNCH_APP2,
    KI_OEM_AX, KI_ICO_HELP, KI_ICO_00, KI_PROCESSKEY, KI_ICO_CLEAR,
    KI_ATTN, KI_CRSEL, KI_EXSEL, KI_EREOF, KI_PLAY, KI_ZOOM, KI_PA1, KI_OEM_CLEAR,
    KI_LMETA, KI_RMETA,
};

enum KeyModifier : int {
    KM_CTRL = 1,
    KM_SHIFT = 2,
    KM_ALT = 4,
    KM_META = 8,
    KM_CAPSLOCK = 16,
    KM_NUMLOCK = 32,
    KM_SCROLLLOCK = 64,
};
}  // namespace Input

/// The host's clock, log, cursor, clipboard and keyboard. The defaults keep time from the
/// interface's construction, write the log to standard error and hold the clipboard in memory.
class SystemInterface {
public:
    SystemInterface();
    virtual ~SystemInterface();
    /// Seconds since an arbitrary start; the context's double-click timing reads it.
    virtual double GetElapsedTime();
    virtual int TranslateString(String& translated, const String& input);
    /// Makes `path` relative to the folder of `document_path` unless it starts with a slash.
    virtual void JoinPath(String& translated_path, const String& document_path, const String& path);
    virtual bool LogMessage(Log::Type type, const String& message);
    virtual void SetMouseCursor(const String& cursor_name);
    virtual void SetClipboardText(const String& text);
    virtual void GetClipboardText(String& text);
    virtual void ActivateKeyboard(Vector2f caret_position, float line_height);
    virtual void DeactivateKeyboard();

private:
    double m_start_seconds;
    String m_clipboard;
};

/// Where documents, style sheets, fonts and images are read from. A handle of 0 means failure.
class FileInterface {
public:
    virtual ~FileInterface();
    virtual FileHandle Open(const String& path) = 0;
    virtual void Close(FileHandle file) = 0;
    virtual std::size_t Read(void* buffer, std::size_t size, FileHandle file) = 0;
    /// Origin 0 from the start, 1 from the current position, 2 from the end.
    virtual bool Seek(FileHandle file, long offset, int origin) = 0;
    virtual std::size_t Tell(FileHandle file) = 0;
    virtual std::size_t Length(FileHandle file);
    virtual bool LoadFile(const String& path, String& out_data);
};

/// What the engine draws through. A handle of 0 means failure (or, for textures, no texture).
/// The operations keep this order: back ends are written against it.
class RenderInterface {
public:
    virtual ~RenderInterface();
    virtual CompiledGeometryHandle CompileGeometry(std::span<const Vertex> vertices, std::span<const int> indices) = 0;
    virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) = 0;
    virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;
    /// Reads an image through the file interface and reports its size.
    virtual TextureHandle LoadTexture(Vector2i& dimensions, const String& source) = 0;
    /// RGBA bytes, premultiplied, rows top first; empty bytes make an uninitialised texture.
    virtual TextureHandle GenerateTexture(std::span<const std::uint8_t> source, Vector2i dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(Rectanglei region) = 0;
    virtual void EnableClipMask(bool enable);
    virtual void RenderToClipMask(ClipMaskOperation operation, CompiledGeometryHandle geometry, Vector2f translation);
    /// Null is the identity.
    virtual void SetTransform(const Matrix4f* transform);
    virtual LayerHandle PushLayer();
    virtual void CompositeLayers(LayerHandle source, LayerHandle destination, BlendMode blend_mode,
                                 std::span<const CompiledFilterHandle> filters);
    virtual void PopLayer();
    virtual TextureHandle SaveLayerAsTexture();
    virtual CompiledFilterHandle SaveLayerAsMaskImage();
    virtual CompiledFilterHandle CompileFilter(const String& name, const Dictionary& parameters);
    virtual void ReleaseFilter(CompiledFilterHandle filter);
    virtual CompiledShaderHandle CompileShader(const String& name, const Dictionary& parameters);
    virtual void RenderShader(CompiledShaderHandle shader, CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture);
    virtual void ReleaseShader(CompiledShaderHandle shader);
};

/// The text field that takes composed text from the host's input method.
class TextInputContext {
public:
    virtual ~TextInputContext();
    virtual void GetSelectionRange(int& start, int& end) const = 0;
    virtual void SetSelectionRange(int start, int end) = 0;
    virtual void SetCursorPosition(int position) = 0;
    virtual void SetText(const String& text, int start, int end) = 0;
    virtual void SetCompositionRange(int start, int end) = 0;
    virtual void CommitComposition(const String& text) = 0;
};

/// Told when a text field starts or stops taking text.
class TextInputHandler {
public:
    virtual ~TextInputHandler();
    virtual void OnActivate(TextInputContext* context);
    virtual void OnDeactivate(TextInputContext* context);
    virtual void OnDestroy(TextInputContext* context);
};

/// Receives the events of the elements it is added to.
class EventListener {
public:
    virtual ~EventListener();
    virtual void ProcessEvent(Event& event) = 0;
    /// Called for each registration on an element, and for each removal (also when the element goes).
    virtual void OnAttach(Element* element);
    virtual void OnDetach(Element* element);
};

enum class EventPhase : std::uint8_t { none = 0, capture = 1, target = 2, bubble = 4 };

/// A second left click on the same element within this many seconds of the first is a dblclick.
inline constexpr double double_click_time = 0.5;

class Event {
public:
    Event(Element* target, String type, Dictionary parameters, bool interruptible);

    const String& GetType() const { return m_type; }
    EventPhase GetPhase() const { return m_phase; }
    Element* GetTargetElement() const { return m_target; }
    Element* GetCurrentElement() const { return m_current; }
    const Dictionary& GetParameters() const { return m_parameters; }
    /// Defined for bool, int, float, double and String.
    template <typename T>
    T GetParameter(const String& name, const T& default_value) const;

    /// The listeners of the current element still run, then propagation ends.
    void StopPropagation();
    /// No further listener runs, not even on the current element.
    void StopImmediatePropagation();
    bool IsPropagating() const { return m_propagating; }
    bool IsImmediatePropagating() const { return m_immediate; }
    bool IsInterruptible() const { return m_interruptible; }

private:
    friend class Element;
    Element* m_target;
    Element* m_current = nullptr;
    String m_type;
    Dictionary m_parameters;
    EventPhase m_phase = EventPhase::none;
    bool m_interruptible;
    bool m_propagating = true;
    bool m_immediate = true;
};

/// The boxes of an element's box model, from the outside in.
enum class BoxArea : std::uint8_t { margin, border, padding, content };

enum class ScrollAlignment : std::uint8_t { start, center, end, nearest };
/// Scrolling into view is always instant.
struct ScrollIntoViewOptions {
    ScrollAlignment vertical = ScrollAlignment::start;
    ScrollAlignment horizontal = ScrollAlignment::nearest;
};

class Element : public std::enable_shared_from_this<Element> {
public:
    explicit Element(const String& tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    const String& GetTagName() const { return m_tag; }
    const String& GetId() const { return m_id; }
    void SetId(const String& id);
    bool IsText() const { return m_is_text; }

    // Attributes keep the order they were written in; "id", "class" and "style" stay in step
    // with the id, the class list and the inline style.
    void SetAttribute(const String& name, const String& value);
    void SetAttribute(const String& name, const char* value) { SetAttribute(name, String(value)); }
    void SetAttribute(const String& name, int value);
    void RemoveAttribute(const String& name);
    bool HasAttribute(const String& name) const;
    const String* GetAttribute(const String& name) const;
    /// Defined for bool, int, float, double and String.
    template <typename T>
    T GetAttribute(const String& name, const T& default_value) const;
    const std::vector<std::pair<String, String>>& GetAttributes() const { return m_attributes; }

    void SetClass(const String& name, bool activate);
    bool IsClassSet(const String& name) const;
    /// Replaces every class by the white-space separated names.
    void SetClassNames(const String& names);
    String GetClassNames() const;
    const std::vector<String>& GetClassList() const { return m_classes; }

    /// Any name; hover, active, focus, focus-visible, disabled and checked are the ones
    /// selectors know. A "disabled" or "checked" attribute on a form control sets its own.
    void SetPseudoClass(const String& name, bool activate);
    bool IsPseudoClassSet(const String& name) const;

    Element* GetParentNode() const { return m_parent; }
    ElementDocument* GetOwnerDocument() const;
    Context* GetContext() const;
    int GetNumChildren() const { return static_cast<int>(m_children.size()); }
    Element* GetChild(int index) const;
    Element* GetFirstChild() const { return GetChild(0); }
    Element* GetLastChild() const { return GetChild(GetNumChildren() - 1); }
    Element* GetNextSibling() const;
    Element* GetPreviousSibling() const;
    bool HasChildNodes() const { return !m_children.empty(); }
    /// Takes the element out of any other parent first.
    Element* AppendChild(ElementPtr child);
    Element* InsertBefore(ElementPtr child, Element* adjacent);
    ElementPtr RemoveChild(Element* child);

    /// Replaces the children by the parsed markup. GetInnerRML returns exactly this text until
    /// the subtree changes; after that it writes the subtree out.
    void SetInnerRML(const String& rml);
    String GetInnerRML() const;

    /// "#self", "#document" and "#parent" name this element, its document and its parent;
    /// any other id is searched in the element's subtree, in document order.
    Element* GetElementById(const String& id);
    /// The first descendant, in document order, that matches the selector list.
    Element* QuerySelector(const String& selectors);
    void QuerySelectorAll(ElementList& elements, const String& selectors);
    /// The nearest ancestor (not the element itself) that matches.
    Element* Closest(const String& selectors) const;
    bool Matches(const String& selectors) const;
    void GetElementsByTagName(ElementList& elements, const String& tag);
    void GetElementsByClassName(ElementList& elements, const String& class_name);

    /// Moves the context's focus here; false when the element is not in a context, is hidden,
    /// disabled or does not take the focus. A visible focus also sets :focus-visible.
    bool Focus(bool focus_visible = false);
    void Blur();
    /// Dispatches a "click" at the element; the pages click a focused button on Enter this way.
    void Click();

    void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    /// Dispatches through the capture, target and bubble phases; false when it was stopped.
    bool DispatchEvent(const String& type, const Dictionary& parameters);

    /// Code-set properties beat the style sheets and the inline style; false (and a warning)
    /// for a declaration that does not parse, which changes nothing.
    bool SetProperty(const String& name, const String& value);
    void RemoveProperty(const String& name);

    /// Called once for each rendered frame of the element's context; custom elements draw here.
    virtual void OnRender();

    // Layout queries. Each brings the document's style and layout up to date first; lengths are
    // pixels, offsets are from the context's top-left corner before any transform, after scrolling.
    // An element that is not displayed (or not in a context) has zero boxes at the origin.
    Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::content);
    float GetAbsoluteLeft() { return GetAbsoluteOffset(BoxArea::border).x; }
    float GetAbsoluteTop() { return GetAbsoluteOffset(BoxArea::border).y; }
    Vector2f GetBoxSize(BoxArea area = BoxArea::content);
    /// The border box.
    float GetOffsetWidth() { return GetBoxSize(BoxArea::border).x; }
    float GetOffsetHeight() { return GetBoxSize(BoxArea::border).y; }
    /// The padding box.
    float GetClientWidth() { return GetBoxSize(BoxArea::padding).x; }
    float GetClientHeight() { return GetBoxSize(BoxArea::padding).y; }
    /// Displayed, and not hidden, with every ancestor displayed (or only the element itself).
    bool IsVisible(bool include_ancestors = true);

    float GetScrollLeft();
    float GetScrollTop();
    /// Clamped to what the content overflows the padding box by; only elements with overflow
    /// hidden, auto or scroll scroll.
    void SetScrollLeft(float scroll_left);
    void SetScrollTop(float scroll_top);
    /// The size of what scrolls: the padding box, or the content that reaches past it.
    float GetScrollWidth();
    float GetScrollHeight();
    /// Scrolls every scrolling ancestor, innermost first, so the border box comes into its view.
    void ScrollIntoView(const ScrollIntoViewOptions& options);
    /// True aligns the top edge with the top of each view, false the bottom edge with the bottom.
    void ScrollIntoView(bool align_with_top = true);
    /// Maps a point of the context onto the element's own plane: where it lies without the
    /// transforms of the element and its ancestors. False (and the point unchanged) when a
    /// transform cannot be undone.
    bool Project(Vector2f& point);

    /// The line height of the element's font in pixels.
    float GetLineHeight();
    /// The width in pixels of a text in the element's font, with kerning and no wrapping.
    float GetTextWidth(const String& text);

protected:
    Element(const String& tag, bool is_text);
    /// The markup of the element and its ancestors no longer matches the text they were given.
    void InvalidateMarkupUpwards();

private:
    friend class ElementDocument;
    friend class Context;
    friend struct ElementInternals;

    void ReleaseChildren();
    void AttachChild(ElementPtr child, std::size_t position);
    void DetachChild(std::size_t position);
    /// Keeps the id, classes, pseudo-classes, style and markup in step; null when removed.
    void OnAttributeChanged(const String& name, const String* value);
    void SetDerivedPseudoClasses();
    bool IsFormControl() const;

    String m_tag;
    String m_id;
    std::vector<std::pair<String, String>> m_attributes;
    std::vector<String> m_classes;
    std::vector<String> m_named_pseudo_classes;
    std::uint32_t m_pseudo_classes = 0;
    std::uint32_t m_derived_pseudo_classes = 0;
    Element* m_parent = nullptr;
    std::vector<ElementPtr> m_children;
    struct ListenerEntry {
        String event;
        EventListener* listener;
        bool capture;
    };
    std::vector<ListenerEntry> m_listeners;
    String m_inner_rml;
    bool m_inner_rml_valid = false;
    bool m_is_text = false;
    std::unique_ptr<ElementStyleState> m_style;
    std::unique_ptr<ElementLayoutState> m_layout;
};

/// A run of text inside an element; its text has its entities decoded.
class ElementText final : public Element {
public:
    explicit ElementText(const String& text);
    const String& GetText() const { return m_text; }
    void SetText(const String& text);

private:
    String m_text;
};

/// The body of a loaded RML document: its root element, with the document's style sheets.
class ElementDocument : public Element {
public:
    ElementDocument(Context* context, String source_url);
    ~ElementDocument() override;

    Context* GetContext() const { return m_context; }
    const String& GetTitle() const { return m_title; }
    const String& GetSourceURL() const { return m_source_url; }
    void Show();
    void Hide();
    bool IsShown() const { return m_shown; }
    /// Unloads the document from its context; it goes once nothing holds it any more.
    void Close();

    ElementPtr CreateElement(const String& tag);
    ElementPtr CreateTextNode(const String& text);

private:
    friend class Context;
    friend struct ElementInternals;
    Context* m_context;
    String m_source_url;
    String m_title;
    bool m_shown = false;
    std::unique_ptr<detail::DocumentStyle> m_document_style;
};

/// Creates the element of a custom tag ("home-scene", "map-scene" ...).
class ElementInstancer {
public:
    virtual ~ElementInstancer();
    virtual ElementPtr InstanceElement(const String& tag) = 0;
};

template <typename T>
class ElementInstancerGeneric final : public ElementInstancer {
public:
    ElementPtr InstanceElement(const String& tag) override { return std::make_shared<T>(tag); }
};

class Factory {
public:
    /// The instancer is not owned and must outlive Shutdown or a later registration of the tag.
    static void RegisterElementInstancer(const String& tag, ElementInstancer* instancer);
    /// The registered element of the tag, or the engine's own.
    static ElementPtr InstanceElement(const String& tag);
};

class Context {
public:
    Context(String name, Vector2i dimensions, RenderInterface* render_interface, TextInputHandler* text_input_handler);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const String& GetName() const;
    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const;
    /// Pixels per dp; 1 at creation.
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const;
    RenderInterface* GetRenderInterface() const;
    TextInputHandler* GetTextInputHandler() const;

    /// Reads the document through the file interface; null when it cannot be read. A document
    /// starts hidden.
    ElementDocument* LoadDocument(const String& path);
    ElementDocument* LoadDocumentFromMemory(const String& rml, const String& source_url = "[document from memory]");
    void UnloadDocument(ElementDocument* document);
    void UnloadAllDocuments();
    int GetNumDocuments() const;
    ElementDocument* GetDocument(int index) const;
    ElementDocument* GetDocument(const String& id) const;

    /// The focused element, or null.
    Element* GetFocusElement() const;

    /// Brings the documents' styles and layout up to date at once.
    bool Update();
    /// Runs the render hooks of the shown documents' displayed elements, in document order.
    bool Render();

    /// Key input goes to the focused element (or the front document); true when it went unused.
    /// An unstopped Tab moves the focus in document order, Shift+Tab backwards. No key clicks.
    bool ProcessKeyDown(Input::KeyIdentifier key, int key_modifiers);
    /// The topmost element of the shown documents under a point, by z-order, through transforms
    /// and clipping; elements with pointer-events none and hidden ones are passed through.
    /// `ignore` and its subtree are passed through too.
    Element* GetElementAtPoint(Vector2f point, const Element* ignore = nullptr);
    bool ProcessKeyUp(Input::KeyIdentifier key, int key_modifiers);

private:
    friend class Element;
    friend class ElementDocument;
    friend struct ContextInternals;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

namespace Style {
/// A weight from 1 to 1000; automatic takes the face's own.
enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };
}  // namespace Style

/// Reads a font face (TrueType, OpenType, WOFF or WOFF2) through the file interface and makes it
/// available under its family name. Fallback faces are refused: a character a face lacks draws
/// the face's missing glyph. False (and an error in the log) when the face cannot be used.
bool LoadFontFace(const String& file_path, bool fallback_face = false, Style::FontWeight weight = Style::FontWeight::Auto,
                  int face_index = 0);

/// Interfaces set before Initialise stay until Shutdown, which clears them; without a system or
/// file interface the defaults serve.
bool Initialise();
void Shutdown();
void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetFileInterface(FileInterface* file_interface);
FileInterface* GetFileInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();
void SetTextInputHandler(TextInputHandler* text_input_handler);
TextInputHandler* GetTextInputHandler();

/// Null when a context of that name exists or the engine is not initialised.
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface = nullptr,
                       TextInputHandler* text_input_handler = nullptr);
Context* GetContext(const String& name);
bool RemoveContext(const String& name);

}  // namespace Rml
