#include "src/bridge/page_bridge.h"

#include "src/bridge/dispatch.h"
#include "src/bridge/mine_arguments.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vorna::bridge {

namespace {

constexpr std::string_view kMainWindow = "main";

// What a page that is still loading must not miss: the request to open (or
// dock) the pop-down, and the newest scan (a scan that lands after the boot
// payload was answered but before the page listens would otherwise wait for
// the next one, a minute later). Every other event is answered by the boot
// payload.
constexpr std::array<std::string_view, 3> kReplayedWhenHeard = {"vorna://open", "vorna://dock", "vorna://scan"};

// The name as kept for the replay: our own copy, whatever the caller's lives on.
std::optional<std::string_view> replayed_when_heard(std::string_view name)
{
    for (auto kept : kReplayedWhenHeard) {
        if (kept == name)
            return kept;
    }
    return std::nullopt;
}

platform::PageReply page_reply(Answer answer)
{
    if (auto* bytes = std::get_if<BytesAnswer>(&answer))
        return {std::move(bytes->bytes), true};
    return {std::move(std::get<JsonAnswer>(answer).text), false};
}

constexpr std::string_view kArgs = "/args";

// The place within the message's "args" of a pointer into the message.
std::optional<std::string> within_args(std::string_view pointer)
{
    if (pointer == kArgs || (pointer.starts_with(kArgs) && pointer[kArgs.size()] == '/'))
        return std::string(pointer.substr(kArgs.size()));
    return std::nullopt;
}

// The repeats inside the message's "args", with their places taken from there.
std::vector<RepeatedMember> within_args(std::vector<RepeatedMember> const& repeated)
{
    std::vector<RepeatedMember> inside;
    for (auto const& member : repeated) {
        if (auto object = within_args(member.object))
            inside.push_back({std::move(*object), member.name});
    }
    return inside;
}

// A mine_set message with its document read ahead: the message's text with
// the document's value as null, and the document.
struct MineMessageRead {
    std::string rest;
    std::shared_ptr<mine::MineDocument> document;
};

std::optional<MineMessageRead> read_mine_message(std::string_view body)
{
    if (body.find("\"mine_set\"") == std::string_view::npos)
        return std::nullopt;
    auto command = member_value_span(body, "cmd");
    if (!command || body.substr(command->at, command->size) != "\"mine_set\"")
        return std::nullopt;
    auto args = member_value_span(body, "args");
    if (!args)
        return std::nullopt;
    // The arguments' object is the message's second level.
    auto read = read_mine_arguments(body.substr(args->at, args->size), 2);
    if (!read)
        return std::nullopt;
    std::string rest;
    rest.reserve(body.size() - args->size + read->rest.size());
    rest.append(body.substr(0, args->at)).append(read->rest).append(body.substr(args->at + args->size));
    return MineMessageRead {std::move(rest), std::move(read->document)};
}

} // namespace

Result<PageMessage> parse_page_message(std::string const& body)
{
    auto mine_read = read_mine_message(body);
    auto parsed = parse_noting_repeats(mine_read ? std::string_view(mine_read->rest) : std::string_view(body));
    auto& message = parsed.value;
    bool const repeats_itself
        = std::ranges::any_of(parsed.repeated, [](RepeatedMember const& member) { return member.object.empty(); });
    if (repeats_itself || !message.is_object() || !message.contains("kind") || !message["kind"].is_string())
        return std::unexpected(std::string("the page's message is not understood"));
    auto const kind = message["kind"].get<std::string>();
    if (kind == "invoke" && message.contains("cmd") && message["cmd"].is_string()) {
        // Moved out, not copied: the arguments are read where they lie.
        auto args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
        auto too_deep = parsed.too_deep ? within_args(*parsed.too_deep) : std::nullopt;
        return PageInvoke {message["cmd"].get<std::string>(), std::move(args), within_args(parsed.repeated),
            std::move(too_deep), mine_read ? std::move(mine_read->document) : nullptr};
    }
    if (kind == "listen" && message.contains("event") && message["event"].is_string())
        return PageListen {message["event"].get<std::string>()};
    return std::unexpected(std::string("the page's message is not understood"));
}

std::string event_script(api::PageEvent const& event)
{
    auto const name = nlohmann::json(std::string(event.name)).dump();
    return "window." + std::string(kEventFunction) + "&&window." + std::string(kEventFunction) + "(" + name + ","
        + (event.payload.empty() ? std::string("null") : event.payload) + ")";
}

void PageBridge::connect()
{
    m_app.attach_page = [this](platform::Window& window) { attach(window); };
    m_app.send_event = [this](api::PageEvent const& event) { emit(event); };
    m_app.page_listens = [this](std::string_view name) { return listens(name); };
}

bool PageBridge::listens(std::string_view name)
{
    std::lock_guard lock(m_events_lock);
    return m_listening.contains(name);
}

void PageBridge::attach(platform::Window& window)
{
    window.on_page_message([this, label = window.label()](std::string const& body, auto answer) {
        on_message(label, body, answer);
    });
}

void PageBridge::emit(api::PageEvent const& event)
{
    if (auto kept = replayed_when_heard(event.name)) {
        std::lock_guard lock(m_events_lock);
        if (!m_listening.contains(event.name)) {
            m_unheard.insert_or_assign(std::string(*kept), api::PageEvent {*kept, event.payload});
            return;
        }
    }
    if (auto* main = m_app.platform.windows().find(std::string(kMainWindow)))
        main->evaluate_script(event_script(event));
}

void PageBridge::invoke(Call call)
{
    if (!dispatch_command({m_app, m_runtime}, call))
        call.respond(std::unexpected(unknown_command_text(call.name)));
}

void PageBridge::on_message(std::string const& window_label, std::string const& body,
    std::function<void(Result<platform::PageReply>)> const& answer)
{
    auto message = parse_page_message(body);
    if (!message) {
        answer(std::unexpected(message.error()));
        return;
    }
    if (std::holds_alternative<PageListen>(*message)) {
        if (window_label != kMainWindow)
            answer(std::unexpected("event.listen not allowed on window " + window_label));
        else {
            answer(platform::PageReply {"null", false});
            replay_unheard(std::get<PageListen>(*message).event);
        }
        return;
    }
    auto& request = std::get<PageInvoke>(*message);
    invoke(Call {std::move(request.name), std::move(request.args), window_label,
        [answer](Result<Answer> outcome) {
            if (!outcome)
                answer(std::unexpected(outcome.error()));
            else
                answer(page_reply(std::move(*outcome)));
        },
        std::move(request.repeated), std::move(request.too_deep), std::move(request.mine_document)});
}

// The page adds its handler once the listen is answered; the replay is
// posted, so it reaches the page after that answer.
void PageBridge::replay_unheard(std::string const& name)
{
    std::optional<api::PageEvent> unheard;
    {
        std::lock_guard lock(m_events_lock);
        m_listening.insert(name);
        if (auto found = m_unheard.find(name); found != m_unheard.end()) {
            unheard = found->second;
            m_unheard.erase(found);
        }
    }
    if (unheard)
        m_app.platform.app().post([this, event = *unheard] { emit(event); });
}

} // namespace vorna::bridge
