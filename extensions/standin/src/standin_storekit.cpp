// Test controls of the store stand-in: products and purchase outcomes. Main thread (Lua).

#include "standin_storekit.h"

#include "script/script_fields.h"
#include "storekit/storekit.h"

namespace dmStandin
{
    namespace
    {
        // ReadName gets this array without a length, so the {0, 0} row has to stay last.
        const Name OUTCOME_NAMES[] = {
            {"purchased", SK_OUTCOME_PURCHASED}, {"cancelled", SK_OUTCOME_CANCELLED},
            {"failed", SK_OUTCOME_FAILED},       {"deferred", SK_OUTCOME_DEFERRED},
            {0, 0},
        };

        // Fills the SKProduct that ReadProducts passes through user. A missing "id" cannot be
        // noticed here, where only keys that are present are seen, so the caller checks for it
        // afterwards.
        bool ReadProduct(Reader& r, void* user)
        {
            SKProduct* product = (SKProduct*)user;
            return ForEach(r, [&](const std::string& key) {
                if (key == "id")
                    return ReadText(r, key, &product->m_ProductIdentifier);
                if (key == "title")
                {
                    // The flag is set by the key's presence, so an empty title still differs from
                    // a product without one. The description below works the same way.
                    product->m_HasLocalizedTitle = true;
                    return ReadText(r, key, &product->m_LocalizedTitle);
                }
                if (key == "description")
                {
                    product->m_HasLocalizedDescription = true;
                    return ReadText(r, key, &product->m_LocalizedDescription);
                }
                if (key == "price")
                    return ReadNumber(r, key, &product->m_Price);
                if (key == "locale")
                    return ReadText(r, key, &product->m_PriceLocale);
                return r.Fail(key, "unknown key");
            });
        }

        // Collects the whole list before touching the store. If the third product is bad, the
        // first two are dropped as well and the store keeps the products it had.
        bool ReadProducts(Reader& r, void*)
        {
            std::vector<SKProduct> products;
            bool ok = ForEach(r, [&](const std::string& key) {
                SKProduct product = SKProduct();
                // Set before the table is read, so that a "locale" key overrides it and a product
                // without one still has a price locale.
                product.m_PriceLocale = "en_US@currency=USD";
                if (!Nested(r, key, ReadProduct, &product))
                    return false;
                // Checked after the nested read because the keys may come in any order; an empty
                // "id" is refused just like a missing one.
                if (product.m_ProductIdentifier.empty())
                    return r.Fail(key, "a product needs an \"id\"");
                products.push_back(product);
                return true;
            }, true);
            if (ok)
                SKStandinSetProducts(products);
            return ok;
        }

        // Each key is a product identifier, as in {"gems": "deferred"}. Identifiers are not
        // compared with the product list, so outcomes may be read before products. Each one takes
        // effect at once, so those before a bad entry stay set.
        bool ReadOutcomes(Reader& r, void*)
        {
            return ForEach(r, [&](const std::string& key) {
                int32_t value = 0;
                if (!ReadName(r, key, OUTCOME_NAMES, &value))
                    return false;
                SKStandinSetOutcome(key, (SKStandinOutcome)value);
                return true;
            });
        }
    }

    // Applies each key as it is read. Products are the exception within the section, as they are
    // replaced only as a complete list.
    bool ReadStoreKit(Reader& r, void*)
    {
        return ForEach(r, [&](const std::string& key) {
            std::string text;
            double number = 0;
            bool flag = false;
            if (key == "products")
                return Nested(r, key, ReadProducts, 0);
            if (key == "outcomes")
                return Nested(r, key, ReadOutcomes, 0);
            // The three text settings share one read and differ only in the setter chosen below. A
            // new text key has to be added both to this condition and to the chain, whose last
            // branch takes whatever is left.
            if (key == "products_failure" || key == "storefront" || key == "transactions_file")
            {
                if (!ReadText(r, key, &text))
                    return false;
                if (key == "products_failure")
                    SKStandinSetProductsFailure(text);
                else if (key == "storefront")
                    SKStandinSetStorefront(text);
                else
                    SKStandinSetTransactionsFile(text);
                return true;
            }
            if (key == "payment_delay_ms")
            {
                if (!ReadNumber(r, key, &number))
                    return false;
                // The cast drops any fraction of a millisecond: 250.9 becomes 250.
                SKStandinSetPaymentDelay((uint32_t)number);
                return true;
            }
            if (key == "reset")
            {
                // "reset": false is accepted and does nothing. A true value resets at the moment
                // the key is read, not ahead of the other keys in the table.
                if (!ReadBool(r, key, &flag))
                    return false;
                if (flag)
                    SKStandinReset();
                return true;
            }
            return r.Fail(key, "unknown key");
        });
    }

    // Lists the default payment queue's transactions as an array in queue order, with "state" as
    // the plain number of the transaction state. An empty queue gives an empty table.
    int StoreKitUnfinished(lua_State* L)
    {
        std::vector<SKPaymentTransaction*> transactions = SKPaymentQueue::DefaultQueue()->Transactions();
        lua_newtable(L);
        for (size_t i = 0; i < transactions.size(); ++i)
        {
            lua_newtable(L);
            dmScript::SetField(L, "ident", transactions[i]->m_ProductIdentifier.c_str());
            dmScript::SetField(L, "state", transactions[i]->m_State);
            lua_rawseti(L, -2, (int)i + 1);
            // Each transaction in the list is released once here, after its last use; reading its
            // fields has to stay above this line.
            transactions[i]->Release();
        }
        return 1;
    }
}
