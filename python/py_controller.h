#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "controller/card_result.h"
#include "controller/card_state.h"
#include "controller/vantrel.h"
#include "python/py_driver.h"
#include "python/python_application.h"
#include "python/py_values.h"

namespace zoda::python {

namespace py = pybind11;

// A per-card call that did not do what the script asked (a write the card's server refused, an
// answer that did not come in time): the card, what was asked ("read", "write", "set the
// direction of") and the controller's result; what() is the line DescribeCardResult makes. A
// card that is not open or lost is a TCardNotReady instead.
class TCardFailed : public TZodaError {
public:
    TCardFailed(int card, std::string action, TCardResult result)
        : TZodaError(DescribeCardResult(result, card, action.c_str())), Card(card), Action(std::move(action)),
          Result(std::move(result)) {}
    int Card;
    std::string Action;
    TCardResult Result;
};

// A TVantrel for a Python script, with the driver binding it was constructed on.
//
// The controller is made for one thread, so a Controller serves only the thread that created
// it (the GIL, released while the controller sleeps, would otherwise let two threads into it).
// Re-entrant calls from the message handler are the controller's own business and allowed.
// Closing destroys the controller, which closes every card it holds; a close requested while
// an operation of it runs (from the message handler, another thread, or an exception leaving
// an operation) takes effect as soon as the outermost operation has returned, so the
// controller is never destroyed under its own operation.
class TPyController {
public:
    // `driver` is None, "sim", "library" or a Simulation; `on_message` a callable or None.
    TPyController(py::handle driver, py::object on_message, bool trace);
    ~TPyController();
    TPyController(const TPyController&) = delete;
    TPyController& operator=(const TPyController&) = delete;

    // The controller, after checking that it is open and called from its own thread;
    // raises ControllerClosedError or WrongThreadError otherwise.
    TVantrel& Use() {
        if (Closed() || !OnOwnerThread()) RaiseUnusable();
        return *vantrel_;
    }

    // What an exception that leaves an operation does to the controller.
    enum class TOnError {
        Close,  // the operation may have been cut short inside the controller: close it
        Keep,   // nothing of the controller's state depends on the operation finishing
    };
    // Runs `operation(controller)` as one operation of the script: message boxes it shows reach
    // this controller's handler.
    template <class F>
    decltype(auto) Run(F&& operation, TOnError on_error = TOnError::Close);
    // Runs `call(controller)`, an operation that shows no box and calls no Python (a data word,
    // a direction), but may leave the GIL in a call of the maker's library, so that a close
    // from another thread meanwhile waits for it to return.
    // In both, a card that is not ready (TCardNotReady) or a per-card call that did not take
    // (TCardFailed, TCardCallFailed) leaves the controller as it is; any other exception out of
    // the controller (one given up on in the library, Ctrl+C in a wait,
    // one of the message handler) closes it (with TOnError::Close).
    template <class F>
    decltype(auto) Call(F&& call);

    void Close();
    bool Closed() const { return vantrel_ == nullptr || close_requested_; }
    bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

    // A message box of this controller: to on_message, or to logging when it is None.
    void Report(int code, const std::string& caption, const std::string& text);
    const py::object& OnMessage() const { return on_message_; }
    void SetOnMessage(py::object handler);

    // The Simulation behind this controller, nullptr on the maker's library.
    const std::shared_ptr<TPySimulation>& Simulation() const { return simulation_; }
    const TPyBinding& Binding() const { return *binding_; }

    // The garbage collector's view of the Python objects held (the message handler), so a
    // handler that refers to its controller does not keep both alive for ever.
    int Traverse(visitproc visit, void* arg);
    void ClearReferences() { on_message_ = py::none(); }

    // Closes every controller still open that no operation is running in; run at exit.
    static void CloseAll();

private:
    class TBusy;
    class TOperation;
    [[noreturn]] void RaiseUnusable() const;
    void Dispose();

    std::shared_ptr<TPyBinding> binding_;
    std::shared_ptr<TPySimulation> simulation_;
    std::unique_ptr<TVantrel> vantrel_;
    py::object on_message_ = py::none();
    std::thread::id owner_ = std::this_thread::get_id();
    int depth_ = 0;
    bool close_requested_ = false;
};

// Counts an operation as running, and disposes of a controller whose close was requested
// meanwhile once the outermost one has returned.
class TPyController::TBusy {
public:
    explicit TBusy(TPyController& controller) : controller_(controller) { ++controller_.depth_; }
    ~TBusy() {
        if (--controller_.depth_ == 0 && controller_.close_requested_) controller_.Dispose();
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    TPyController& controller_;
};

// A running operation whose message boxes are this controller's.
class TPyController::TOperation {
public:
    explicit TOperation(TPyController& controller) : outer_(CurrentReport()), busy_(controller) {
        CurrentReport() = TReportContext{&controller};
    }
    ~TOperation() { CurrentReport() = outer_; }
    TOperation(const TOperation&) = delete;
    TOperation& operator=(const TOperation&) = delete;

private:
    TReportContext outer_;
    TBusy busy_;  // after outer_: the report context is restored before a disposal
};

template <class F>
decltype(auto) TPyController::Call(F&& call) {
    TVantrel& controller = Use();
    const TBusy busy(*this);
    try {
        if constexpr (std::is_void_v<decltype(call(controller))>) {
            std::forward<F>(call)(controller);
            RaisePendingInterrupt();
        } else {
            decltype(auto) result = std::forward<F>(call)(controller);
            RaisePendingInterrupt();
            return result;
        }
    } catch (const TCardNotReady&) {
        throw;
    } catch (const TCardFailed&) {
        throw;
    } catch (const TCardCallFailed&) {
        throw;
    } catch (...) {
        // A driver call given up on, or Ctrl+C kept from one: the controller may be cut short.
        close_requested_ = true;
        throw;
    }
}

template <class F>
decltype(auto) TPyController::Run(F&& operation, TOnError on_error) {
    TVantrel& controller = Use();
    const TOperation scope(*this);
    try {
        if constexpr (std::is_void_v<decltype(operation(controller))>) {
            std::forward<F>(operation)(controller);
            RaisePendingInterrupt();
        } else {
            decltype(auto) result = std::forward<F>(operation)(controller);
            RaisePendingInterrupt();
            return result;
        }
    } catch (const TCardNotReady&) {
        throw;
    } catch (const TCardFailed&) {
        throw;
    } catch (const TCardCallFailed&) {
        throw;
    } catch (...) {
        if (on_error == TOnError::Close) close_requested_ = true;
        throw;
    }
}

}  // namespace zoda::python
