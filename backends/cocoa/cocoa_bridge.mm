// The bridge's native ends: the URL scheme handlers, which turn a scheme task into the core's HTTP
// request and its answer back into a response, and the `ipc` script message handler, which hands a
// posted message to the core with its sender: the posting frame's request URL and security origin
// as WebKit attributes them, and the posting document's token, by which the answer finds that
// document or nothing (native/document_rule.h).
#include <dispatch/dispatch.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/body_buffer.h"
#include "cocoa_state.h"
#include "cocoa_tables.h"
#include "native/document_rule.h"

namespace {

// Header text as a string: UTF-8, or else Latin-1, in which every byte is a character (obs-text).
NSString* header_text(const std::string& text) {
  NSString* s = [[NSString alloc] initWithBytes:text.data()
                                         length:text.size()
                                       encoding:NSUTF8StringEncoding];
  if (s != nil) return s;
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSISOLatin1StringEncoding];
}

using BodyOutcome = base::Result<base::http::Bytes, base::http::BodyError>;

// What the buffer came to once the reads stopped: the body, too long, or unreadable.
BodyOutcome outcome_of(base::http::BodyBuffer& buffer) {
  using base::http::BodyError;
  switch (buffer.state()) {
    case base::http::BodyBuffer::State::kDone:
      return buffer.take();
    case base::http::BodyBuffer::State::kTooLong:
      return base::Err<BodyError>{BodyError::kTooLarge};
    case base::http::BodyBuffer::State::kMore:
      break;
  }
  return base::Err<BodyError>{BodyError::kFailed};
}

// Reads a body stream to its end, or until the engine stops the task; off the main thread. Each
// read waits at most on the engine's own memory or files, never on the network.
std::optional<BodyOutcome> read_stream(NSInputStream* stream, std::size_t limit,
                                       const native::CancellationToken& token) {
  base::http::BodyBuffer buffer(limit);
  [stream open];
  while (!token.cancelled()) {
    const std::span<std::uint8_t> room = buffer.room();
    const NSInteger n = [stream read:room.data() maxLength:room.size()];
    if (n < 0) break;
    if ((n == 0 ? buffer.end() : buffer.wrote(static_cast<std::size_t>(n))) !=
        base::http::BodyBuffer::State::kMore)
      break;
  }
  [stream close];
  if (token.cancelled()) return std::nullopt;
  return outcome_of(buffer);
}

// Reads a request's body for the core, at most `limit` bytes. A fetch body arrives either whole or,
// for most POSTs from a page, only as a stream, which is read on a background queue: a page can
// post up to the limit, and the main thread waits for none of it. `done` is called on the main
// thread, or, when the engine stopped the task meanwhile, let go of there without being called.
void read_body(NSURLRequest* request, const native::CancellationToken& token, std::size_t limit,
               base::http::BodyDone done) {
  if (NSData* whole = request.HTTPBody) {
    base::http::BodyBuffer buffer(limit, whole.length);
    buffer.append({static_cast<const std::uint8_t*>(whole.bytes), whole.length});
    buffer.end();
    return done(outcome_of(buffer));
  }
  NSInputStream* stream = request.HTTPBodyStream;
  if (stream == nil) return done(base::http::Bytes{});
  // `done` holds the core's reply, which belongs to the main thread: the reading block carries it
  // only as an address, and the block that comes back to the main thread owns it again.
  auto* waiting = new base::http::BodyDone(std::move(done));
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), ^{
    std::optional<BodyOutcome>* read = nullptr;
    @autoreleasepool {
      read = new std::optional<BodyOutcome>(read_stream(stream, limit, token));
    }
    dispatch_async(dispatch_get_main_queue(), ^{
      std::unique_ptr<base::http::BodyDone> owned(waiting);
      std::unique_ptr<std::optional<BodyOutcome>> outcome(read);
      if (token.cancelled() || !outcome->has_value()) return;
      (*owned)(std::move(**outcome));
    });
  });
}

// Writes the core's answer into the task: the status and headers, the body, the end.
void respond(id<WKURLSchemeTask> task, base::http::Response response) {
  NSMutableDictionary<NSString*, NSString*>* fields = [NSMutableDictionary dictionary];
  for (const auto& [name, value] : response.headers) {
    NSString* field = header_text(name);
    NSString* text = header_text(value);
    if (field != nil && text != nil) fields[field] = text;
  }
  NSHTTPURLResponse* head = [[NSHTTPURLResponse alloc] initWithURL:task.request.URL
                                                        statusCode:response.status
                                                       HTTPVersion:@"HTTP/1.1"
                                                      headerFields:fields];
  [task didReceiveResponse:head];
  if (!response.body.empty())
    [task didReceiveData:[NSData dataWithBytes:response.body.data() length:response.body.size()]];
  [task didFinish];
}

}  // namespace

// One of the plan's URL schemes. It keeps a cancellation token for each task the engine has not
// stopped: stopping a task cancels its token, and the core's reply path delivers nothing once the
// token is cancelled (WebKit raises an exception for an answer to a stopped task).
@interface ShellSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithScheme:(const std::string&)scheme
                      delegate:(std::shared_ptr<native::WebviewDelegate>)delegate;
- (void)forget:(id<WKURLSchemeTask>)task;
@end

namespace {

// A task between its start and its end, shared by the core's `deliver`: answered through it, or,
// when the core drops it unanswered, ended as a failed load, since WebKit would otherwise keep the
// task (and its body) until the page goes away. A task the engine stopped is never touched again.
// Destroyed on the main thread, as the core guarantees for `deliver`.
struct PendingTask {
  id<WKURLSchemeTask> task;
  __weak ShellSchemeHandler* handler;
  native::CancellationToken token;
  bool ended = false;

  void answer(base::http::Response response) {
    ended = true;
    [handler forget:task];
    respond(task, std::move(response));
  }

  ~PendingTask() {
    if (ended || token.cancelled()) return;
    [handler forget:task];
    [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain
                                               code:NSURLErrorResourceUnavailable
                                           userInfo:nil]];
  }
};

}  // namespace

@implementation ShellSchemeHandler {
  std::string _scheme;
  std::shared_ptr<native::WebviewDelegate> _delegate;
  // Live tasks by identity. WebKit holds a task until it is finished or stopped, so an address is
  // not reused while its entry is here.
  std::map<const void*, native::CancellationToken> _live;
}

- (instancetype)initWithScheme:(const std::string&)scheme
                      delegate:(std::shared_ptr<native::WebviewDelegate>)delegate {
  if ((self = [super init])) {
    _scheme = scheme;
    _delegate = std::move(delegate);
  }
  return self;
}

- (void)forget:(id<WKURLSchemeTask>)task {
  _live.erase((__bridge const void*)task);
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  NSURLRequest* request = task.request;
  native::SchemeTask scheme_task;
  scheme_task.scheme = _scheme;
  scheme_task.request.method =
      request.HTTPMethod != nil ? native::cocoa::utf8(request.HTTPMethod) : "GET";
  scheme_task.request.uri = native::cocoa::utf8(request.URL.absoluteString);
  NSDictionary<NSString*, NSString*>* fields = request.allHTTPHeaderFields;
  for (NSString* name in fields) {
    scheme_task.request.headers.append(native::cocoa::utf8(name),
                                       native::cocoa::utf8(fields[name]));
  }
  native::CancellationToken token;
  _live.emplace((__bridge const void*)task, token);
  scheme_task.token = token;
  // Read only if the core asks for it: a request it refuses from its headers never is.
  scheme_task.read_body = [request, token](std::size_t limit, base::http::BodyDone done) {
    read_body(request, token, limit, std::move(done));
  };
  auto pending = std::make_shared<PendingTask>();
  pending->task = task;
  pending->handler = self;
  pending->token = token;
  scheme_task.deliver = base::OneShot<base::http::Response>(
      [pending](base::http::Response response) { pending->answer(std::move(response)); });
  _delegate->on_scheme_request(std::move(scheme_task));
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  auto it = _live.find((__bridge const void*)task);
  if (it == _live.end()) return;
  it->second.cancel();
  _live.erase(it);
}

@end

namespace {

// The shell's own script world, where each document's token lives (native/document_rule.h).
WKContentWorld* documents_world() {
  static WKContentWorld* world =
      [WKContentWorld worldWithName:native::cocoa::ns(native::document_rule::kWorldName)];
  return world;
}

}  // namespace

// The `ipc` message handler of the shell's world: `{ token, body }` with a string body, as that
// world's script sends it for the document that posted; anything else is ignored.
@interface ShellMessageHandler : NSObject <WKScriptMessageHandler>
- (instancetype)initWithDelegate:(std::shared_ptr<native::WebviewDelegate>)delegate;
@end

@implementation ShellMessageHandler {
  std::shared_ptr<native::WebviewDelegate> _delegate;
}

- (instancetype)initWithDelegate:(std::shared_ptr<native::WebviewDelegate>)delegate {
  if ((self = [super init])) _delegate = std::move(delegate);
  return self;
}

- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message {
  if (![message.world isEqual:documents_world()]) return;
  if (![message.body isKindOfClass:[NSDictionary class]]) return;
  NSDictionary* sent = static_cast<NSDictionary*>(message.body);
  id token = sent[@"token"];
  id body = sent[@"body"];
  if (![token isKindOfClass:[NSString class]] || ![body isKindOfClass:[NSString class]]) return;
  WKFrameInfo* frame = message.frameInfo;
  native::PostedMessage posted;
  posted.body = native::cocoa::utf8(static_cast<NSString*>(body));
  posted.body_length = posted.body.size();
  posted.frame_url = native::cocoa::utf8(frame.request.URL.absoluteString);
  posted.security_origin = native::cocoa::origin_of(frame.securityOrigin);
  // The shell's world heard the post in the document that made it, while it ran, so that document
  // was its frame's current one. WebKit answers through the frame, whatever document it shows by
  // then: the answer is delivered by the shell's world of that document only if its token is the
  // one this post carried.
  posted.document_current = true;
  const std::string document = native::cocoa::utf8(static_cast<NSString*>(token));
  __weak WKWebView* view = message.webView;
  posted.reply = base::OneShot<std::string>([view, frame, document](std::string script) {
    auto detail = native::document_rule::answer_event_detail(script);
    if (!detail) return;
    [view evaluateJavaScript:native::cocoa::ns(
                                 native::document_rule::deliver_answer_script(document, *detail))
                     inFrame:frame
              inContentWorld:documents_world()
           completionHandler:nil];
  });
  _delegate->on_message(std::move(posted));
}

@end

namespace native::cocoa {

std::string origin_of(WKSecurityOrigin* origin) {
  if (origin == nil) return "null";
  return serialized_origin(utf8(origin.protocol), utf8(origin.host), origin.port);
}

void attach_bridge(WKWebViewConfiguration* configuration, const WebviewPlan& plan) {
  for (const std::string& scheme : plan.schemes) {
    [configuration setURLSchemeHandler:[[ShellSchemeHandler alloc] initWithScheme:scheme
                                                                         delegate:plan.delegate]
                          forURLScheme:ns(scheme)];
  }
  // The handler lives in the shell's world only; the page's world reaches it through that world's
  // script, which every frame gets, with the page's half that carries out the answers.
  WKUserContentController* content = configuration.userContentController;
  [content addScriptMessageHandler:[[ShellMessageHandler alloc] initWithDelegate:plan.delegate]
                      contentWorld:documents_world()
                              name:ns(plan.message_handler)];
  [content
      addUserScript:[[WKUserScript alloc] initWithSource:ns(document_rule::kWorldScript)
                                           injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                        forMainFrameOnly:NO
                                          inContentWorld:documents_world()]];
  [content
      addUserScript:[[WKUserScript alloc] initWithSource:ns(document_rule::kPageAnswerScript)
                                           injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                        forMainFrameOnly:NO]];
}

void detach_bridge(WKWebView* view, const WebviewPlan& plan) {
  [view.configuration.userContentController
      removeScriptMessageHandlerForName:ns(plan.message_handler)
                           contentWorld:documents_world()];
}

}  // namespace native::cocoa
