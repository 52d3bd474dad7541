"""Gateway REST routes shared by all clients: the login."""
from .core import Reply, route

# Users the login accepts unless a test sets p.state["users"].
DEFAULT_USERS = {
    "alice": {"password": "secret", "token": "tok-alice-0001", "userId": "1001"},
}


def users(p):
    return p.state.get("users", DEFAULT_USERS)


def token_user(p, token):
    """The user record whose token this is, or None."""
    for name, u in users(p).items():
        if u["token"] == token:
            return u
    return None


@route("POST", "/api/user/token/")
def login(p, req):
    try:
        body = req.json()
    except ValueError:
        return Reply.json({"message": "请求格式错误"}, status=400)
    u = users(p).get(body.get("userName"))
    if u is None or u["password"] != body.get("password"):
        return Reply.json({"message": "用户名或密码错误"}, status=401)
    return {"token": u["token"], "userId": u["userId"]}
