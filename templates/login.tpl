{{define "content"}}
<form class="card login-form" method="post" action="/login">
  <h1>Orvane</h1>
  <p class="muted">School staff office</p>
  {{with .Error}}<p class="error" role="alert">{{.}}</p>{{end}}
  <label for="username">User name</label>
  <input id="username" name="username" autocomplete="username" required autofocus>
  <label for="password">Password</label>
  <input id="password" name="password" type="password" autocomplete="current-password" required>
  <button type="submit">Log in</button>
</form>
{{end}}
