/*
 * Answers two questions from the system's age-range service, whether the user is eligible and
 * which range they share, and turns the replies into plain values. Both entry points check the
 * system version first and report a failure at once on the caller's thread. The eligibility
 * question then runs on a thread of its own. The range request moves to the main thread, where it
 * puts a transparent window above the app, asks the service from that window's controller, and
 * delivers the result before taking the window down. That window is the one piece of shared state,
 * and a newer request replaces it.
 */
#include "lunetta/KW_AgeService.h"

#include <thread>

#include "declaredagerange/age_range_service.h"
#include "oslog/oslog.h"
#include "uikit/device.h"
#include "uikit/shell_uikit.h"

// Constants at namespace scope are normally private to their source file in C++. The extern
// declarations in the included header make these two visible to other code.
extern "C"
{
    const double LunettaVersionNumber = 1.0;
    const unsigned char LunettaVersionString[] = "@(#)PROGRAM:Lunetta  PROJECT:Lunetta-1\n";
}

namespace
{
    using namespace DeclaredAgeRange;

    const char VERSION_REQUIRED[] = "iOS 26.2 or later required.";

    // The overlay of the running request; main thread only.
    UIWindow* g_OverlayWindow = 0;

    bool ServiceVersionAvailable()
    {
        return UIKit::DeviceSystemVersionAtLeast(26, 2, 0);
    }

    KW_AgeValue Text(const std::string& text)
    {
        return KW_AgeValue{true, text, 0};
    }

    KW_AgeValue Integer(int64_t value)
    {
        return KW_AgeValue{false, std::string(), value};
    }

    // An error holds exactly these two keys, so the presence of "errorCode" tells it apart from a
    // shared range.
    KW_AgeResult ErrorResult(int64_t code, const char* message)
    {
        KW_AgeResult result;
        result["errorCode"] = Integer(code);
        result["errorMessage"] = Text(message);
        return result;
    }

    const char* DeclarationText(AgeRangeDeclaration declaration)
    {
        // This value is handled apart from the switch because it counts only from 26.5 on. On an
        // earlier system it falls through to the default and is reported as unspecified.
        if (UIKit::DeviceSystemVersionAtLeast(26, 5, 0) && declaration == DECLARATION_CONFIRMED)
            return "AGE_RANGE_DECLARATION_CONFIRMED";
        switch (declaration)
        {
            case DECLARATION_SELF_DECLARED: return "AGE_RANGE_DECLARATION_SELF_DECLARED";
            case DECLARATION_GUARDIAN_DECLARED: return "AGE_RANGE_DECLARATION_GUARDIAN_DECLARED";
            case DECLARATION_CHECKED_BY_OTHER_METHOD: return "AGE_RANGE_DECLARATION_CHECKED_BY_OTHER_METHOD";
            case DECLARATION_GUARDIAN_CHECKED_BY_OTHER_METHOD: return "AGE_RANGE_DECLARATION_GUARDIAN_CHECKED_BY_OTHER_METHOD";
            case DECLARATION_GOVERNMENT_ID_CHECKED: return "AGE_RANGE_DECLARATION_GOVERNMENT_ID_CHECKED";
            case DECLARATION_GUARDIAN_GOVERNMENT_ID_CHECKED: return "AGE_RANGE_DECLARATION_GUARDIAN_GOVERNMENT_ID_CHECKED";
            case DECLARATION_PAYMENT_CHECKED: return "AGE_RANGE_DECLARATION_PAYMENT_CHECKED";
            case DECLARATION_GUARDIAN_PAYMENT_CHECKED: return "AGE_RANGE_DECLARATION_GUARDIAN_PAYMENT_CHECKED";
            default: return "AGE_RANGE_DECLARATION_UNSPECIFIED";
        }
    }

    KW_AgeResult ResponseResult(const Response& response)
    {
        // Declining and an unknown response share the code -100; only the message tells them
        // apart.
        if (response.m_Kind == RESPONSE_DECLINED_SHARING)
            return ErrorResult(-100, "User declined to share age range");
        if (response.m_Kind != RESPONSE_SHARING)
            return ErrorResult(-100, "Unknown response type");
        const AgeRange& range = response.m_Range;
        KW_AgeResult result;
        result["responseType"] = Text("sharing");
        // A bound the service did not give is left out instead of being reported as 0. A range
        // from 18 with no upper bound and no declaration gives "responseType", "lowerBound" and
        // "activeParentalControls".
        if (range.m_HasLowerBound)
            result["lowerBound"] = Integer(range.m_LowerBound);
        if (range.m_HasUpperBound)
            result["upperBound"] = Integer(range.m_UpperBound);
        if (range.m_HasDeclaration)
            result["ageRangeDeclaration"] = Text(DeclarationText(range.m_Declaration));
        result["activeParentalControls"] = Integer(range.m_ActiveParentalControls);
        return result;
    }

    KW_AgeResult RequestErrorResult(const Error& error)
    {
        switch (error.m_Kind)
        {
            case ERROR_NOT_AVAILABLE:
                os_log("AgeRangeService not available");
                return ErrorResult(-1, "AgeRangeService not available.");
            case ERROR_INVALID_REQUEST:
                os_log("Invalid request to AgeRangeService");
                return ErrorResult(-100, "Invalid request to AgeRangeService.");
            default:
                // Other errors keep the service's own code and localized text.
                return ErrorResult(error.m_Code, error.m_LocalizedDescription.c_str());
        }
    }

    // The first foreground-active scene when it is a window scene.
    UIWindowScene* ActiveWindowScene()
    {
        for (UIScene* scene : UIApplication::SharedApplication()->ConnectedScenes())
        {
            if (scene->ActivationState() == UISceneActivationStateForegroundActive)
                return dynamic_cast<UIWindowScene*>(scene);
        }
        return 0;
    }

    // Gives up one reference, so the caller must own one and must not use the window afterwards
    // unless it holds another.
    void HideOverlay(UIWindow* window)
    {
        window->SetHidden(true);
        window->Release();
    }

    // The returned window carries one reference that belongs to the caller. Its clear background
    // keeps the app visible beneath, and its level puts it above alerts.
    UIWindow* MakeOverlay(UIWindowScene* scene)
    {
        UIWindow* window = (new UIWindow())->InitWithWindowScene(scene);
        UIViewController* controller = new UIViewController();
        controller->View()->SetBackgroundColor(UIColorClear());
        window->SetRootViewController(controller);
        // The window holds its root controller, so the reference from new is no longer needed.
        controller->Release();
        window->SetWindowLevel(UIWindowLevelAlert + 1.0);
        window->MakeKeyAndVisible();
        return window;
    }

    void RunRequest(const std::vector<int64_t>& gates, const std::function<void(const KW_AgeResult&)>& completion)
    {
        if (g_OverlayWindow)
        {
            // Drops the slot's reference to the earlier request's window. That request still has
            // its own, so the pointer in its callback stays valid until it finishes.
            HideOverlay(g_OverlayWindow);
            g_OverlayWindow = 0;
        }
        UIWindowScene* scene = ActiveWindowScene();
        if (!scene)
        {
            os_log("[AgeVerification] Error: No active foreground scene found");
            completion(ErrorResult(-100, "No active foreground scene found"));
            return;
        }
        UIWindow* overlay = MakeOverlay(scene);
        g_OverlayWindow = overlay;
        overlay->Retain(); // the request's own reference
        // Gates that were not given are passed as 0 with their flag false: {13, 16} becomes 13,
        // true, 16, false, 0. An empty list asks with 16 alone.
        int32_t gate1 = gates.empty() ? 16 : (int32_t)gates[0];
        bool has2 = gates.size() >= 2, has3 = gates.size() >= 3;
        AgeRangeService::Shared().RequestAgeRange(
            gate1, has2, has2 ? (int32_t)gates[1] : 0, has3, has3 ? (int32_t)gates[2] : 0, overlay->RootViewController(),
            [overlay, completion](const Response* response, const Error* error) {
                // The reply becomes a plain value before the switch to the main thread, so the
                // block below keeps no pointer to the service's objects. When there is no
                // response, the error must be set, as it is dereferenced.
                KW_AgeResult result = response ? ResponseResult(*response) : RequestErrorResult(*error);
                DispatchAsyncMain([overlay, completion, result]() {
                    completion(result);
                    // Only this request's overlay: a newer request may hold the slot.
                    if (g_OverlayWindow == overlay)
                    {
                        // This is the usual case with two references: the slot's is released here
                        // and the request's own by HideOverlay. If a newer request has replaced
                        // the window, the slot's reference is already gone and only the request's
                        // own remains.
                        g_OverlayWindow = 0;
                        overlay->Release();
                    }
                    HideOverlay(overlay);
                });
            });
    }
}

bool KW_AgeService::isAvailable()
{
    bool available = ServiceVersionAvailable();
    os_log(available ? "Is available" : "Isn't available");
    return available;
}

void KW_AgeService::isEligibleWithCallback(const std::function<void(bool, const char*)>& callback)
{
    if (!ServiceVersionAvailable())
    {
        callback(false, VERSION_REQUIRED);
        return;
    }
    // The callback is captured by copy because this function returns at once and the caller's
    // object may be gone before the answer comes.
    std::thread([callback]() {
        AgeRangeService::Shared().IsEligibleForAgeFeatures([callback](bool eligible, const Error* error) {
            if (!error)
            {
                os_log("Is Eligible: %s", eligible ? "true" : "false");
                callback(eligible, 0);
            }
            else if (error->m_Kind == ERROR_NOT_AVAILABLE)
            {
                callback(false, "AgeRangeService not available.");
            }
            else
            {
                // The text lives only until this block ends, so a callback that needs it longer
                // has to copy it.
                std::string description = error->Description();
                os_log("Is Eligible error: %s", description.c_str());
                callback(false, description.c_str());
            }
        });
    }).detach();
}

void KW_AgeService::requestAgeRangeWithAgeGates(const std::vector<int64_t>& gates, UIViewController* view_controller,
                                                const std::function<void(const KW_AgeResult&)>& completion)
{
    if (!ServiceVersionAvailable())
    {
        completion(ErrorResult(2, VERSION_REQUIRED));
        return;
    }
    // The controller is only tested for null; the request is presented from the overlay's own
    // controller.
    if (!view_controller)
    {
        completion(ErrorResult(2, "View controller is required for age range verification"));
        return;
    }
    // UIKit and the overlay slot belong to the main thread, so the work is queued there. The gates
    // and the completion are copied, as the caller's references may end before the block runs.
    DispatchAsyncMain([gates, completion]() { RunRequest(gates, completion); });
}
