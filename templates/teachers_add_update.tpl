{{define "title"}}{{if .Update}}Edit teacher{{else}}Add teacher{{end}}{{end}}
{{define "current-teachers"}} aria-current="true"{{end}}
{{define "content"}}
<script src="/js/teachers.js" defer></script>
<h1>{{if .Update}}Edit teacher{{else}}Add teacher{{end}}</h1>
<form class="card" method="post" action="{{.SubmitUrl}}"{{if .Update}} data-current="{{.Teacher.Username}}"{{end}} data-username-check>
  <label for="name">Name</label>
  <input id="name" name="Name"{{if .Update}} value="{{.Teacher.Name}}"{{end}} required autocomplete="off">
  <label for="surname">Surname</label>
  <input id="surname" name="Surname"{{if .Update}} value="{{.Teacher.Surname}}"{{end}} required autocomplete="off">
  <p class="muted" role="status" aria-live="polite" data-username-status>The user name, password and e-mail address are derived from the name and surname.</p>
  <label for="telephone">Telephone</label>
  <input id="telephone" name="TelephoneNumber" type="tel"{{if .Update}} value="{{.Teacher.TelephoneNumber}}"{{end}}>
  <label for="hours">Weekly hours</label>
  <input id="hours" name="Hours" type="number" step="1"{{if .Update}} value="{{.Teacher.Hours}}"{{end}}>
  <button type="submit">{{if .Update}}Save{{else}}Add{{end}}</button>
</form>
{{end}}
