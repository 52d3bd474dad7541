"""Redirects never carry the password, token or userId off the configured
origin: a redirect to another host or port is not followed, and the call
goes on as it does with any reply that is not OK; redirects within the
origin are followed as before."""
import urllib.request
from urllib.error import HTTPError

import pytest
from requests.exceptions import TooManyRedirects

from norvane.data import DataApi
from norvane.quote import QuoteApi
from norvane.trade import TradeApi
from tests.platform import SERVICES, Recorded, Reply
from tests.trade.conftest import ACCOUNT

MOVED = {"message": "moved"}


def data_login(a):
    api = DataApi()
    api.init(a.config)
    return api.token


def security_info(a):
    vars(DataApi)["_load_A_stock_securities"].cache_clear()  # each call asks for the list
    return a.data.get_security_info("600000")


# name: (service, method, path, call(apis))
CASES = {
    "data login": ("gateway", "POST", "/api/user/token/", data_login),
    "trade login": ("gateway", "POST", "/api/user/token/",
                    lambda a: TradeApi._login(a.url, "alice", "secret", headers={"mac": "m"})),
    "quote login": ("gateway", "POST", "/api/user/token/", lambda a: QuoteApi._login(a.url, "alice", "secret")),
    "ticks": ("gateway", "GET", "/api/securities/level2", lambda a: a.data.get_ticks("600000")),
    "positions": ("gateway", "GET", "/api/counter-cache/query/positions/10086",
                  lambda a: a.data.get_positions("10086")),
    "order": ("gateway", "POST", "/api/entrust-free/accounts/%s/orders" % ACCOUNT,
              lambda a: a.trade._submit_order(a.trade._create_order("600000", 100, 10.0, 1))),
    "minute bars": ("gateway", "POST", "/api/securities/klines/", lambda a: a.quote.get_minute_bar("600000")),
    "data-service securities": ("data", "GET", "/api/securities/securities", security_info),
    "strategy update": ("strategy", "POST", "/position/update/T1",
                        lambda a: a.data.update_strategy_position("T1", {"600000": 100})),
}


def outcome(call, apis):
    try:
        return "returned", call(apis)
    except Exception as e:  # noqa: BLE001 - compared below
        return "raised", type(e), (e,) if isinstance(e, HTTPError) else e.args


@pytest.mark.parametrize("status", [301, 302, 307, 308])
@pytest.mark.parametrize("case", list(CASES))
@pytest.mark.parametrize("target", ["another port", "another host"])
def test_a_redirect_off_the_origin_is_not_followed(case, status, target, apis, platform, elsewhere):
    service, method, path, call = CASES[case]
    # What the call gives for a reply that is not OK ...
    platform.script(method, path, Reply.json(MOVED, status=503), times=1, service=service)
    refused = outcome(call, apis)
    # ... it gives for the redirect too, and nothing reaches the other origin.
    other = elsewhere.url if target == "another port" else "http://localhost:%d" % platform.port

    def moved(p, req):
        return Reply.json(MOVED, status=status, headers={"Location": other + req.target})

    platform.script(method, path, moved, times=1, service=service)
    platform.requests.clear()
    assert outcome(call, apis) == refused
    assert elsewhere.requests == []
    assert [r.method for r in platform.find(path=path, service=service)] == [method]


@pytest.mark.parametrize("status, case", [(307, "data login"), (308, "trade login"), (301, "ticks"),
                                          (302, "data-service securities")])
def test_a_redirect_within_the_origin_is_followed(status, case, apis, platform):
    service, method, path, call = CASES[case]
    before = outcome(call, apis)
    # Once moved to "/moved" + the same target on the same server (a relative
    # location), then answered there exactly as before.
    full = SERVICES[service] + path

    def moved(p, req):
        return Reply(status=status, headers={"Location": "/moved" + req.target})

    def answer(p, req):
        original = Recorded(req.method, req.target[len("/moved"):], req.headers, req.body)
        return p._route(original)(p, original)

    platform.script(method, path, moved, times=1, service=service)
    platform.script("GET" if status in (301, 302) else method, "/moved" + full, answer)
    platform.requests.clear()
    assert outcome(call, apis) == before
    [there] = platform.find(path="/moved" + full)
    [first] = platform.find(path=path, service=service)
    assert there.header("token") == first.header("token") and there.header("userId") == first.header("userId")
    if status in (307, 308):
        assert there.body == first.body and b'"password": "secret"' in there.body


# urllib follows a 308 from Python 3.11 on.
URLLIB_FOLLOWS_308 = hasattr(urllib.request.HTTPRedirectHandler, "http_error_308")

# The data service's files (read with urllib) as a case of their own.
FILE_CASE = ("data", "GET", "/kline_server/kline", lambda a: a.data.get_price("600000", end_date=20230105))


def endless_chain(platform):
    """Every request under /hop/<n>/ is sent on to /hop/<n + 1>/ with the
    same method and body: a chain longer than any limit, without a repeat."""
    def hop(req):
        if not req.path.startswith("/hop/"):
            return None
        n = int(req.path.split("/")[2])
        return Reply(status=307, headers={"Location": "/hop/%d/" % (n + 1)})
    platform.intercept = hop


@pytest.mark.parametrize("status", [307, 308])
@pytest.mark.parametrize("loop", ["same path", "two paths"])
@pytest.mark.parametrize("case", list(CASES) + ["daily bars file"])
def test_a_redirect_loop_sends_each_url_once_and_raises(case, loop, status, apis, platform):
    service, method, path, call = FILE_CASE if case == "daily bars file" else CASES[case]
    full = SERVICES[service] + path
    bounce = "/bounce" + full
    # The error of a chain that is too long (no URL visited twice).
    platform.script(method, path, lambda p, req: Reply(status=307, headers={"Location": "/hop/0/"}), times=1,
                    service=service)
    endless_chain(platform)
    too_long = outcome(call, apis)  # raised, or given as the call gives any error of the request
    platform.intercept = None

    def to(where):  # a redirect there, the query kept
        return lambda p, req: Reply(status=status, headers={"Location": where + req.target[len(req.path):]})

    platform.script(method, path, to(full if loop == "same path" else bounce), service=service)
    platform.script(method, bounce, to(full))
    platform.requests.clear()
    looped = outcome(call, apis)
    assert looped[:2] == too_long[:2]
    if case == "daily bars file" and status == 308 and not URLLIB_FOLLOWS_308:
        # urllib before 3.11 follows no 308: the reply is the error
        assert "308" in str(looped[2])
        assert [r.path for r in platform.requests] == [full]
        return
    if case == "daily bars file":  # urllib's HTTPError: its text, not its arguments
        assert "infinite loop" in str(looped[2])
    else:
        assert looped == too_long
    if case == "order":
        assert looped == ("raised", TooManyRedirects, ("Exceeded 30 redirects.",))
    assert [r.method for r in platform.find(path=path, service=service)] == [method]
    assert len(platform.find(path=bounce)) == (1 if loop == "two paths" else 0)


POST_CASES = [name for name, (_, method, _, _) in CASES.items() if method == "POST"]


def comparable(result):
    """An outcome without the order id an order's reply names (each call's own)."""
    if result[0] == "returned" and isinstance(result[1], dict):
        return result[0], {k: v for k, v in result[1].items() if k != "originalId"}
    return result


@pytest.mark.parametrize("status", [301, 302, 303])
@pytest.mark.parametrize("case", POST_CASES)
def test_a_post_redirected_to_its_own_url_is_followed_as_a_get(case, status, apis, platform):
    """A post/redirect/get to the same URL: the GET there answered as the POST
    would have been, the call gives what it gives without the redirect."""
    service, method, path, call = CASES[case]
    direct = comparable(outcome(call, apis))

    def as_the_post(p, req):
        post = p.find("POST", path, service)[-1]
        original = Recorded("POST", req.target, post.headers, post.body)
        return p._route(original)(p, original)

    platform.script("POST", path, lambda p, req: Reply(status=status, headers={"Location": req.target}), times=1,
                    service=service)
    platform.script("GET", path, as_the_post, times=1, service=service)
    platform.requests.clear()
    assert comparable(outcome(call, apis)) == direct
    assert [r.method for r in platform.find(path=path, service=service)] == ["POST", "GET"]


@pytest.mark.parametrize("spelling", ["host in capitals", "lower-case escapes"])
def test_a_redirect_loop_in_another_spelling_is_refused_before_a_second_send(spelling, platform, config):
    """The URL a redirect names compares as it is sent: its host in lower
    case, its %-escapes in capitals, as the first request's."""
    api = DataApi()
    api.init(dict(config, gateway_url="http://localhost:%d" % platform.port))
    path = "/api/counter-cache/query/positions/10086"
    if spelling == "host in capitals":
        to = {path: "http://LOCALHOST:%d%s" % (platform.port, path)}  # back to itself
    else:
        to = {path: "/loop%2Fa", "/loop%2Fa": "/loop%2fa", "/loop%2fa": "/loop%2fa"}
    for here, there in to.items():  # the query kept
        platform.script("GET", here, lambda p, req, there=there: Reply(
            status=307, headers={"Location": there + req.target[len(req.path):]}))
    platform.requests.clear()
    with pytest.raises(TooManyRedirects):
        api.get_positions("10086")
    assert [r.path for r in platform.requests] == [path] + ([] if spelling == "host in capitals" else ["/loop%2Fa"])
