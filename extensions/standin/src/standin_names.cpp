// Name tables of the standin module's constants. Constant data.

#include "standin_names.h"

#include "declaredagerange/age_range_service.h"
#include "uikit/device.h"
#include "uikit/shell_uikit.h"

namespace dmStandin
{
    using namespace DeclaredAgeRange;

    // FindName walks the rows until it meets a null text, so the {0, 0} row must stay last in
    // these tables. Without it an unknown name would be searched for beyond the end of the array.
    const Name IDIOM_NAMES[] = {{"phone", UIKit::IDIOM_PHONE}, {"pad", UIKit::IDIOM_PAD}, {0, 0}};

    // Used by both set_scene_state and queue_scene_state, so a row added here is accepted by both.
    const Name SCENE_STATE_NAMES[] = {
        {"active", UISceneActivationStateForegroundActive},
        {"inactive", UISceneActivationStateForegroundInactive},
        {"background", UISceneActivationStateBackground},
        {0, 0},
    };

    const Name AGE_ERROR_NAMES[] = {
        {"not_available", ERROR_NOT_AVAILABLE}, {"invalid_request", ERROR_INVALID_REQUEST}, {"other", ERROR_OTHER}, {0, 0}};

    const Name AGE_RESPONSE_NAMES[] = {
        {"sharing", RESPONSE_SHARING}, {"declined", RESPONSE_DECLINED_SHARING}, {"other", RESPONSE_OTHER}, {0, 0}};

    const Name AGE_DECLARATION_NAMES[] = {
        {"confirmed", DECLARATION_CONFIRMED},
        {"self_declared", DECLARATION_SELF_DECLARED},
        {"guardian_declared", DECLARATION_GUARDIAN_DECLARED},
        {"checked_by_other_method", DECLARATION_CHECKED_BY_OTHER_METHOD},
        {"guardian_checked_by_other_method", DECLARATION_GUARDIAN_CHECKED_BY_OTHER_METHOD},
        {"government_id_checked", DECLARATION_GOVERNMENT_ID_CHECKED},
        {"guardian_government_id_checked", DECLARATION_GUARDIAN_GOVERNMENT_ID_CHECKED},
        {"payment_checked", DECLARATION_PAYMENT_CHECKED},
        {"guardian_payment_checked", DECLARATION_GUARDIAN_PAYMENT_CHECKED},
        {"other", DECLARATION_OTHER},
        {0, 0},
    };

    const Name ANSWER_THREAD_NAMES[] = {
        {"calling", ANSWER_ON_CALLING_THREAD}, {"background", ANSWER_ON_BACKGROUND}, {"main", ANSWER_ON_MAIN_QUEUE}, {0, 0}};
}
