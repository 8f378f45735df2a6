// What keeps a program that fills in forms from opening accounts by the
// thousand: the field that people never see.
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/expected.h"

namespace {

Request post(const Form& form)
{
    Request request;
    request.body = form.body() + "\n";
    return request;
}

TEST(Trap, TheEighthValueMustBeEmpty)
{
    struct Row {
        const char* name;
        std::function<void(Site&, Form&)> change;
        std::function<Expected(const Form&)> expected;
    };
    const Row rows[] = {
        {"no eighth field, as forms made before it", [](Site&, Form&) {},
         [](const Form& f) { return added(f); }},
        {"the eighth field left empty", [](Site&, Form& f) { f.trap = ""; },
         [](const Form& f) { return added(f); }},
        {"the eighth field filled", [](Site&, Form& f) { f.trap = "http://spam.example/"; },
         [](const Form&) { return refused(Problem::trap); }},
        {"the eighth field a blank", [](Site&, Form& f) { f.trap = " "; },
         [](const Form&) { return refused(Problem::trap); }},
        // A typed "&" shifts the values: the visitor reads why, not that a bot was seen.
        {"a typed & shifts the full name into the eighth place",
         [](Site&, Form& f) { f.real_name = "Tom & Jerry"; f.trap = ""; },
         [](const Form&) { return refused(Problem::percent_or_ampersand); }},
        {"a typed & in the address", [](Site&, Form& f) { f.email = "bob&x=1@example.org"; },
         [](const Form&) { return refused(Problem::percent_or_ampersand); }},
        // Before every refusal of a value, after the answers that write nothing.
        {"filled, with refused values", [](Site&, Form& f) { f.trap = "x"; f.password = "two words"; f.real_name = ""; },
         [](const Form&) { return refused(Problem::trap); }},
        {"filled, for an address already there", [](Site&, Form& f) { f.trap = "x"; f.email = "ALICE@example.org"; },
         [](const Form&) { return registered(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        Form form;
        row.change(site, form);
        Expected expected = row.expected(form);
        if (expected.answer == Answer::refused && expected.problem == Problem::trap)
            expected.logged = "refused a registration: the form's eighth value, the field that people never see, is "
                              "not empty .*";
        check_request(site, post(form), expected);
    }
    // Before the cut of a body past 255 bytes, which a ninth pair makes.
    Site site;
    Form form;
    form.trap = "x";
    Request request;
    request.body = form.short_body() + "&ninth=" + std::string(300, 'n') + "\n";
    check_request(site, request, refused(Problem::trap));
}

}  // namespace
