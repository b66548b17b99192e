#pragma once
// The in-process broker that routes requests to services and replies back to clients.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "orrerybridge/Export.h"
#include "orrerybridge/IOrreryClient.h"
#include "orrerybridge/SendClientRequest.h"

namespace orrerybridge {

// One request as the service that answers it sees it. The payload is the service's own copy.
struct ServiceRequest {
  plinth::utility::ImmutableString mRequestName;
  plinth::utility::ImmutableString mResponseName;
  plinth::utility::Guid mRequestId;
  plinth::serialization::VariantObject mPayload;
};

// The service's handle for answering one request, now or later and from any thread. Copies share
// one answer: the first Reply or Fail is delivered, later ones are refused. When the last copy
// goes without an answer the client gets the error text kUnansweredError, so that no sender waits
// for a service that forgot its request.
class ORRERYBRIDGE_EXPORT Responder {
 public:
  // Delivers a reply (the client receives a copy of every property). False when already answered.
  bool Reply(const plinth::serialization::VariantObject& reply) const;
  // Delivers an error; an empty text is replaced by kUnansweredError so that the client can tell
  // it from a reply. False when already answered.
  bool Fail(const plinth::UTF8String& error) const;

  static const char* const kUnansweredError;

 private:
  friend class Broker;
  struct State;
  explicit Responder(boost::shared_ptr<State> state) : mState(std::move(state)) {}

  boost::shared_ptr<State> mState;
};

// Answers one request. Runs on the broker's thread; it may answer at once or keep the responder
// and answer later from elsewhere. An exception that leaves it answers the request with an error.
using ServiceHandler =
    boost::function<void(const ServiceRequest& request, const Responder& responder)>;

// Stands in for the product's inter-process messaging: services register under a request message
// name and answer requests that SendClientRequest addresses to that name. Every service handler
// and every client callback runs on the broker's one thread, in the order the work arrived, never
// on a sender's thread and never under a lock of the broker.
class ORRERYBRIDGE_EXPORT Broker {
 public:
  // The process-wide broker, made on first use; its thread stops when the process exits.
  static Broker& Instance();

  // False when a service is already registered under the name (the first one stays).
  bool RegisterService(const plinth::utility::ImmutableString& requestName,
                       const ServiceHandler& handler);
  // False when no service was registered under the name. Requests already sent to the service
  // are still handed to it.
  bool UnregisterService(const plinth::utility::ImmutableString& requestName);

  // Messages published under `messageName` reach the client's ReceiveSubscribedMessage until it
  // unsubscribes or goes. Subscribing twice delivers once.
  void Subscribe(const plinth::utility::ImmutableString& messageName,
                 const boost::weak_ptr<IOrreryClient>& client);
  void Unsubscribe(const plinth::utility::ImmutableString& messageName,
                   const boost::weak_ptr<IOrreryClient>& client);
  // Hands a copy of `message` to every live subscriber; returns how many there were.
  std::size_t Publish(const plinth::utility::ImmutableString& messageName,
                      const plinth::serialization::VariantObject& message);

  // Returns once nothing is queued on or running on the broker's thread (answers a service keeps
  // for later do not count). Returns at once when called on the broker's thread.
  void WaitUntilIdle();

  // True on the broker's thread.
  bool IsBrokerThread() const;

  struct Impl;

 private:
  friend bool SendClientRequest(const boost::weak_ptr<IOrreryClient>&,
                                const plinth::utility::ImmutableString&,
                                const plinth::utility::ImmutableString&,
                                const plinth::utility::Guid&,
                                const plinth::serialization::VariantObject&,
                                OrrerySerializationFlavor, OrreryRequestIDKeyType);

  Broker();
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  bool Send(const boost::weak_ptr<IOrreryClient>& client,
            const plinth::utility::ImmutableString& requestName,
            const plinth::utility::ImmutableString& responseName,
            const plinth::utility::Guid& requestId,
            const plinth::serialization::VariantObject& payload);

  boost::shared_ptr<Impl> mImpl;
};

}  // namespace orrerybridge
