// The launcher's document engine: documents written in RML, styled by RCSS sheets, held as a
// tree of elements in a context that takes input and renders through the host's interfaces.
// Everything runs on the thread that owns the context; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

    /// Brings the documents' styles up to date before they are rendered.
    bool Update();
    /// Runs the render hooks of the shown documents' displayed elements, in document order.
    bool Render();

    /// Key input goes to the focused element (or the front document); true when it went unused.
    /// An unstopped Tab moves the focus in document order, Shift+Tab backwards. No key clicks.
    bool ProcessKeyDown(Input::KeyIdentifier key, int key_modifiers);
    bool ProcessKeyUp(Input::KeyIdentifier key, int key_modifiers);

private:
    friend class Element;
    friend class ElementDocument;
    friend struct ContextInternals;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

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
