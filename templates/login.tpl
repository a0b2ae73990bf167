{{define "content"}}
<form class="card login-form" method="post" action="/login">
  <h1>Orvane</h1>
  <p class="muted">{{T "School staff office"}}</p>
  {{if .SessionEnded}}<p class="error" role="alert" data-session-ended>{{T "Your session has ended. Log in again to go on."}}</p>{{end}}
  {{with .RetryAfter}}<p class="error" role="alert" data-retry-after="{{.}}">{{T "Too many failed logins: try again in {1} s." .}}</p>{{end}}
  {{with .Error}}<p class="error" role="alert"><span lang="en">{{.}}</span> {{T "The user name or the password is wrong."}}</p>{{end}}
  <label for="username">{{T "User name"}}</label>
  <input id="username" name="username" autocomplete="username" required autofocus>
  <label for="password">{{T "Password"}}</label>
  <input id="password" name="password" type="password" autocomplete="current-password" required>
  <button type="submit">{{T "Log in"}}</button>
</form>
{{end}}
